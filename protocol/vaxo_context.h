// A protocol state of its own: host address and reply sockets, the exchange lock, the device
// database and the reply parsers. Every protocol function works on the state in force on the
// calling thread: the process's own, or the one a VaxoContextScope has put in force there. A
// device session keeps one and runs all its protocol calls on its own thread inside its scope,
// so two sessions in one process never see each other's devices.
#pragma once

#include <memory>

#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_link.h"

struct VaxoDeviceDb;
struct VaxoTransportState;

class VaxoContext {
  public:
    // Messages go out through `link`; without one, through the host's own sockets.
    explicit VaxoContext(std::unique_ptr<VaxoLink> link = nullptr);
    // Closes its reply sockets and frees its database. No thread may be inside its scope.
    ~VaxoContext();
    VaxoContext(const VaxoContext&) = delete;
    VaxoContext& operator=(const VaxoContext&) = delete;

  private:
    friend class VaxoContextScope;
    VaxoTransportState* m_transport;
    VaxoDeviceDb* m_db;
    tStreamParsers m_parsers;
};

// Puts `context` in force on the calling thread until the scope ends; scopes nest.
class VaxoContextScope {
  public:
    explicit VaxoContextScope(VaxoContext& context);
    ~VaxoContextScope();
    VaxoContextScope(const VaxoContextScope&) = delete;
    VaxoContextScope& operator=(const VaxoContextScope&) = delete;

  private:
    VaxoTransportState* m_transport;
    VaxoDeviceDb* m_db;
    tStreamParsers* m_parsers;
};
