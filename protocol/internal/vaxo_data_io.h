// Inside the protocol library: the lock that serialises whole request/response exchanges.
#pragma once

#include <mutex>

// Held from before a request is sent until its answer has been judged; also while the host
// address or mask is read and while the sockets are closed.
extern std::mutex DataIo;
