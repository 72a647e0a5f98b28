/*
 * Carries a firmware image to one device and then watches the device install it, on the calling
 * thread from start to end. Both public entry points hand Upgrade a Flavour holding what differs
 * between receivers and transmitters. Upgrade runs SendChunks, and goes on to FollowDevice only if
 * the upload did not already settle the outcome. The caller's tUpgradeProgress links the steps:
 * they publish state and position there and read the stop flag from it. The return value covers
 * the exchanges and a stop, while a refusal or failure reported by the device shows only in the
 * state.
 */
#include "protocol/vaxo_upgrade.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "protocol/internal/vaxo_exchange_frame.h"
#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_transport.h"
#include "protocol/vaxo_tx_commands.h"

namespace {

constexpr int kChunkCode = VAXO_CMD_UPGRADE_FIRMWARE;
constexpr int kChunkAttempts = 5;
constexpr int kFirstStateAttempts = 5;
constexpr int kPollIntervalMs = 200;
constexpr int kStopCheckMs = 20;

// Image type for the chunk header, the state query to poll with, and how many failed queries in a
// row are tolerated once the device has answered one.
struct Flavour {
    int imageType;
    int stateAttemptsAfterSuccess;
    int (*getState)(const uint8_t ip[4], int* state);
};

bool StopRequested(const tUpgradeProgress* progress) {
    return progress->stopRequested.load() != 0;
}

void PutBe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Sleeps `ms`, waking early when a stop is requested.
bool PauseUnlessStopped(const tUpgradeProgress* progress, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeping in 20 ms slices bounds how long a stop request goes unnoticed, whatever the length
    // of the pause.
    while (std::chrono::steady_clock::now() < until) {
        if (StopRequested(progress)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
    }
    // Catches a stop that arrived during the last slice.
    return !StopRequested(progress);
}

void Tell(const tUpgradeProgress* progress) {
    // The callback runs inside the upload, so the next exchange waits until it returns.
    if (progress->onChange) progress->onChange(*progress, progress->changeUser);
}

int Stopped(tUpgradeProgress* progress) {
    progress->state = VAXO_UPGRADE_STOPPED;
    return -1;
}

// The frame of one chunk is laid out in place in one buffer: frame header, chunk header,
// the image bytes (the only copy they get before the socket), data check.
int SendChunks(const uint8_t target[4], const Flavour& flavour, const uint8_t* image, int32_t size,
               tUpgradeProgress* progress, bool* finished) {
    *finished = false;
    // Reused for every chunk, so it must hold the largest frame: 6 + 13 + 8192 + 1 = 8212 bytes.
    auto* frame = static_cast<uint8_t*>(std::malloc(VAXO_SEND_BUFFER_SIZE));
    if (!frame) {
        progress->state = VAXO_UPGRADE_UPLOAD_FAILED;
        *finished = true;
        return -1;
    }
    uint8_t* payload = frame + 6;
    // Image type and total size are the same in every chunk, so they are written once, outside the
    // loop.
    payload[0] = static_cast<uint8_t>(flavour.imageType);
    PutBe32(payload + 1, static_cast<uint32_t>(size));

    int result = 0;
    int32_t offset = 0;
    int32_t remaining = size;
    while (remaining > 0) {
        // An image of 20000 bytes goes out as 8192, 8192 and 3616 bytes at offsets 0, 8192 and
        // 16384. Size 0 sends no chunk and goes straight to the state polling.
        const int n = std::min<int32_t>(remaining, VAXO_UPGRADE_CHUNK);
        const int dataLength = VAXO_UPGRADE_HEADER + n;
        PutBe32(payload + 5, static_cast<uint32_t>(offset));
        PutBe32(payload + 9, static_cast<uint32_t>(n));
        std::memcpy(payload + VAXO_UPGRADE_HEADER, image + offset, static_cast<size_t>(n));
        frame[0] = VAXO_FRAME_MARKER;
        frame[1] = static_cast<uint8_t>(kChunkCode >> 8);
        frame[2] = static_cast<uint8_t>(kChunkCode & 0xFF);
        // The length field counts the data check byte too: a full chunk has 13 + 8192 data bytes,
        // so 8206 is sent as 0x20 0x0E.
        frame[3] = static_cast<uint8_t>((dataLength + 1) >> 8);
        frame[4] = static_cast<uint8_t>((dataLength + 1) & 0xFF);
        frame[5] = VaxoCheckSum(frame + 1, 4);
        // Covers the chunk header and the image bytes, so it is computed after both are in place.
        payload[dataLength] = VaxoCheckSum(payload, dataLength);

        progress->state = VAXO_UPGRADE_UPLOADING;
        progress->position = offset;
        remaining -= n;
        offset += n;

        tRecvCommandSet response{};
        // Retries resend the frame already built; offset and remaining have moved on but are not
        // used to rebuild it.
        for (int attempts = kChunkAttempts;;) {
            if (StopRequested(progress)) {
                std::free(frame);
                *finished = true;
                return Stopped(progress);
            }
            std::memset(&response, 0, sizeof response);
            result = VaxoExecuteFrame(target, frame, dataLength + VAXO_FRAME_OVERHEAD, &response,
                                      VaxoReplyCode(kChunkCode), 1, target);
            if (result == 0) break;
            if (--attempts == 0) {
                progress->state = VAXO_UPGRADE_UPLOAD_FAILED;
                std::free(frame);
                *finished = true;
                return result;
            }
        }
        // An answer without data counts as accepted.
        const int chunkResult = response.data && response.length > 0 ? response.data[0] : 0;
        VaxoFreeResponseData(&response);
        if (chunkResult != 0) {
            // A refusal becomes the final state and is not retried. The exchange itself succeeded,
            // so result stays 0.
            progress->state = chunkResult;
            *finished = true;
            break;
        }
        // offset already points past this chunk, so this counts its bytes as accepted.
        progress->accepted = offset;
        Tell(progress);
    }
    std::free(frame);
    return result;
}

void FollowDevice(const uint8_t target[4], const Flavour& flavour, tUpgradeProgress* progress) {
    for (int attempts = kFirstStateAttempts;;) {
        if (StopRequested(progress)) {
            Stopped(progress);
            return;
        }
        int state = 0;
        if (flavour.getState(target, &state) != 0) {
            // A failed query is repeated without the polling pause.
            if (--attempts > 0) continue;
            progress->state = VAXO_UPGRADE_NO_RESPONSE;
            return;
        }
        progress->state = state;
        // Final states are left for Upgrade to announce, so that the callback hears the outcome
        // once.
        if (state != VAXO_UPGRADE_SUCCESS && state != VAXO_UPGRADE_FAILED) Tell(progress);
        // Refilled after each answer, so only consecutive failures add up to
        // VAXO_UPGRADE_NO_RESPONSE.
        attempts = flavour.stateAttemptsAfterSuccess;
        if (state == VAXO_UPGRADE_SUCCESS || state == VAXO_UPGRADE_FAILED) return;
        if (!PauseUnlessStopped(progress, kPollIntervalMs)) {
            Stopped(progress);
            return;
        }
    }
}

int Upgrade(const uint8_t target[4], const Flavour& flavour, const uint8_t* image, int32_t size,
            tUpgradeProgress* progress) {
    if (size < 0 || (size > 0 && !image)) {
        progress->state = VAXO_UPGRADE_UPLOAD_FAILED;
        Tell(progress);
        return -1;
    }
    // stopRequested is not cleared here: a stop asked for before the start ends the upload before
    // its first chunk.
    progress->accepted = 0;
    bool finished = false;
    int result = SendChunks(target, flavour, image, size, progress, &finished);
    if (!finished) {
        FollowDevice(target, flavour, progress);
        if (progress->state == VAXO_UPGRADE_STOPPED) result = -1;
    }
    Tell(progress);  // the outcome
    return result;
}

}  // namespace

int VaxoRxUpgradeFirmware(const uint8_t target[4], const uint8_t* image, int32_t size,
                          tUpgradeProgress* progress) {
    return Upgrade(target, Flavour{0, 10, VaxoRxGetUpgradeState}, image, size, progress);
}

int VaxoTxUpgradeFirmware(const uint8_t target[4], int imageType, const uint8_t* image,
                          int32_t size, tUpgradeProgress* progress) {
    return Upgrade(target, Flavour{imageType, 5, VaxoTxGetUpgradeState}, image, size, progress);
}

void VaxoRequestUpgradeStop(tUpgradeProgress* progress) {
    // Only raises the flag; an exchange already under way runs to its end first.
    if (progress) progress->stopRequested = 1;
}

const char* VaxoUpgradeStateText(int32_t state) {
    switch (state) {
        case VAXO_UPGRADE_SUCCESS:
            return "Firmware Upgrade Is Success!";
        case VAXO_UPGRADE_FAILED:
            return "Firmware Upgrade Is Failed!";
        case VAXO_UPGRADE_UPLOAD_FAILED:
            return "Firmware Upload Is Failed!";
        case VAXO_UPGRADE_NO_RESPONSE:
            return "No Response From Target System!";
        case VAXO_UPGRADE_INVALID_TYPE:
            return "Invalid Firmware Type!";
        case VAXO_UPGRADE_INVALID_SIZE:
            return "Invalid Firmware Size!";
        case VAXO_UPGRADE_WRONG_POSITION:
            return "Wrong Upload Position!";
        case VAXO_UPGRADE_INVALID_WRITE_SIZE:
            return "Invalid Write Size!";
        case VAXO_UPGRADE_NO_MEMORY:
            return "Target Device Memory Allocation Is Failed!";
        case VAXO_UPGRADE_STOPPED:
            return "Firmware Upgrade Stopped.";
        default:
            return nullptr;
    }
}
