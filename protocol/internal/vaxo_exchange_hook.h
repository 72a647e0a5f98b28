// Inside the protocol library: a stand-in for the command exchange, so that tests and fuzz
// harnesses can answer the command wrappers without sockets. Not in vaxo_protocol.h.
#pragma once

#include <cstdint>

#include "vaxo_types.h"

// Answers one command instead of the network: fills `response` as the exchange would (data
// from malloc, freed by the caller) and returns 0 or -1. `byIp` is 1 for the by-IP executors,
// 0 for the by-MAC ones.
using VaxoExchangeHook = int (*)(const uint8_t target[4], const tCommandSet* command,
                                 tRecvCommandSet* response, int expectedCode, int useTcp, int byIp);

// Every command exchange goes to `hook` from now on; null restores the network. Set it while
// no exchange runs. Firmware chunks (VaxoExecuteFrame) always use the network.
void VaxoSetExchangeHook(VaxoExchangeHook hook);
