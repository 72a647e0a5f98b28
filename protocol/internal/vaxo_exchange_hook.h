// Inside the protocol library: a stand-in for the command exchange, so that tests and fuzz
// harnesses can answer the command wrappers without sockets. Not in vaxo_protocol.h.
#pragma once

#include <cstdint>

#include "protocol/vaxo_types.h"

// Answers one command instead of the network. Returns 0 with `response` filled as the parser
// delivers an answer (code, data from malloc), which the exchange then judges like one from a
// device: VAXO_CODE_NO_RESPONSE, _DEVICE_ERROR and _BAD_HEADER fail with their causes, and
// another code than `expectedCode` fails at once as only answers to other requests. Returns
// -1 for a request that could not be sent, having set the cause (VaxoSetLastError) as the
// transport does. `byIp` is 1 for the by-IP executors, 0 for the by-MAC ones.
using VaxoExchangeHook = int (*)(const uint8_t target[4], const tCommandSet* command,
                                 tRecvCommandSet* response, int expectedCode, int useTcp, int byIp);

// Every command exchange goes to `hook` from now on; null restores the network. Set it while
// no exchange runs. Firmware chunks (VaxoExecuteFrame) always use the network.
void VaxoSetExchangeHook(VaxoExchangeHook hook);
