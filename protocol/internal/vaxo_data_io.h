// Inside the protocol library: the parts of one protocol state (a device session's, or the
// process's own when no session is in force on the calling thread), and the lock that
// serialises whole request/response exchanges.
#pragma once

#include <memory>
#include <mutex>

#include "protocol/vaxo_link.h"

// The lock of the calling thread's protocol state: held from before a request is sent until
// its answer has been judged; also while the host address or mask is read and while the
// sockets are closed.
std::mutex& VaxoExchangeLock();

// The host's address, mask, broadcast address and reply sockets (vaxo_transport.cpp). Deleting
// it closes its sockets.
struct VaxoTransportState;
// Null `link`: the host's sockets.
VaxoTransportState* VaxoNewTransport(std::unique_ptr<VaxoLink> link);
void VaxoDeleteTransport(VaxoTransportState* state);
// The calling thread uses `state` from now on (null: the process's own); returns the one it
// used before.
VaxoTransportState* VaxoUseTransport(VaxoTransportState* state);

// The device database: both lists, the senders and the conflicts (vaxo_discovery.cpp).
struct VaxoDeviceDb;
VaxoDeviceDb* VaxoNewDeviceDb();
void VaxoDeleteDeviceDb(VaxoDeviceDb* db);
VaxoDeviceDb* VaxoUseDeviceDb(VaxoDeviceDb* db);
