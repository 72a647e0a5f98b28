// Inside the protocol library: one exchange for a frame the caller has already laid out, so
// a firmware chunk goes from the image to the socket with a single copy.
#pragma once

#include "protocol/vaxo_types.h"

// As the executors, for `frame` (marker to data check). `expectedPeer`: see VaxoWaitResponse.
// `mac` names a device addressed by MAC in the failure text; null names it by `target`.
int VaxoExecuteFrame(const uint8_t target[4], const uint8_t* frame, int frameLength,
                     tRecvCommandSet* response, int expectedCode, int useTcp,
                     const uint8_t* expectedPeer, const uint8_t* mac = nullptr);
