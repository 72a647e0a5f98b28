// Feeds one chunk to a stream parser the way the readers do and files delivered answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "protocol/vaxo_protocol.h"

// The chunk is copied into an exactly sized heap block so that the sanitizer sees any read
// past its end.
inline void FeedChunk(int useTcp, const uint8_t* bytes, size_t size, int silenceMs) {
    auto* chunk = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(chunk, bytes, size);
    tRecvCommandSet response{};
    int consumed = -1;
    const int ended =
        VaxoParseStream(useTcp, chunk, static_cast<int>(size), silenceMs, &response, &consumed);
    EXPECT_GE(consumed, 0);
    EXPECT_LE(consumed, static_cast<int>(size));
    if (ended == 1 && response.result == 0) {
        EXPECT_GE(response.length, 0);
        if (response.code == VAXO_ANSWER_CODE) VaxoAddDeviceInfo(&response);
    } else {
        EXPECT_EQ(response.data, nullptr);
    }
    VaxoFreeResponseData(&response);
    std::free(chunk);
}
