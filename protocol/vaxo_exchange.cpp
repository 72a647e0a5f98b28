#include "vaxo_exchange.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vaxo_data_io.h"
#include "vaxo_discovery.h"
#include "vaxo_error.h"
#include "vaxo_exchange_frame.h"
#include "vaxo_exchange_hook.h"
#include "vaxo_frame.h"
#include "vaxo_trace.h"
#include "vaxo_transport.h"

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kPauseMs = 100;

std::atomic<VaxoExchangeHook> exchangeHook{nullptr};

// The one body behind all four executors. `expectedPeer` names the address whose replies
// count; null takes any sender.
int Execute(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
            int expectedCode, int useTcp, const uint8_t* expectedPeer, int byIp) {
    if (const VaxoExchangeHook hook = exchangeHook.load())
        return hook(target, command, response, expectedCode, useTcp, byIp);
    tOutCommandStream frame{};
    if (VaxoBuildFrame(command, &frame) != 0) {
        VaxoSetLastError(VAXO_ERROR_NO_MEMORY, "no memory for a request of %d bytes",
                         command->length);
        return -1;
    }
    // By MAC the device is its MAC (the first data bytes); by IP its address.
    const uint8_t* mac = !byIp && command->data && command->length >= 6 ? command->data : nullptr;
    const int result = VaxoExecuteFrame(target, frame.buffer, frame.length, response, expectedCode,
                                        useTcp, expectedPeer, mac);
    VaxoFreeFrame(&frame);
    return result;
}

constexpr int kMacLength = 6;

// By MAC the device is named inside the request (its first six bytes), and anyone on the
// segment could answer in its name: the answer counts only from the address the last scan
// found that device at, unless it may have moved since.
int ExecuteByMac(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
                 int expectedCode, int useTcp) {
    if (!command || !command->data || command->length < kMacLength)
        return Execute(target, command, response, expectedCode, useTcp, nullptr, 0);
    const uint8_t* mac = command->data;
    uint8_t peer[4] = {};
    const int source = VaxoGetReplySource(mac, peer);
    if (source != VAXO_SOURCE_KNOWN) {
        VaxoLog("Reply sender for %02X%02X%02X%02X%02X%02X not checked: %s\n", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5],
                source == VAXO_SOURCE_UNSETTLED ? "its address may have changed since the scan"
                                                : "no scan has listed it");
    }
    return Execute(target, command, response, expectedCode, useTcp,
                   source == VAXO_SOURCE_KNOWN ? peer : nullptr, 0);
}

}  // namespace

void VaxoSetExchangeHook(VaxoExchangeHook hook) {
    exchangeHook.store(hook);
}

int VaxoExecuteFrame(const uint8_t target[4], const uint8_t* frame, int frameLength,
                     tRecvCommandSet* response, int expectedCode, int useTcp,
                     const uint8_t* expectedPeer, const uint8_t* mac) {
    char who[16];
    if (mac) {
        std::snprintf(who, sizeof who, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
    } else {
        std::snprintf(who, sizeof who, "%u.%u.%u.%u", target[0], target[1], target[2], target[3]);
    }
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(DataIo);
    const bool sent = VaxoTrySendMessage(target, useTcp, frame, frameLength) == 0;

    // A chatty peer that keeps answering other requests would otherwise hold DataIo forever.
    const auto giveUpAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(VAXO_FOREIGN_ANSWER_BUDGET_MS);
    int check;
    for (;;) {
        VaxoWaitResponse(response, useTcp, expectedPeer);
        check = VaxoCheckResponse(response, expectedCode);
        if (check != -4) break;
        VaxoFreeResponseData(response);
        std::memset(response, 0, sizeof *response);
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            VaxoLog("Waiting for code %d given up after %d ms of other answers\n", expectedCode,
                    VAXO_FOREIGN_ANSWER_BUDGET_MS);
            check = -1;
            break;
        }
    }
    if (check == 0) return 0;
    VaxoLog("command result: %d\n", check);
    VaxoFreeResponseData(response);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent) {
        // The transport said why; the wait that followed only confirms it.
    } else if (check == -2) {
        VaxoSetLastError(VAXO_ERROR_DEVICE, "%s answered with its error code", who);
    } else if (check == -3) {
        VaxoSetLastError(VAXO_ERROR_BAD_HEADER, "a corrupt answer from %s (header check failed)",
                         who);
    } else if (seconds * 1000 >= VAXO_FOREIGN_ANSWER_BUDGET_MS) {
        VaxoSetLastError(VAXO_ERROR_OTHER_CODES,
                         "no answer from %s: only answers to other requests for %.0f s", who,
                         seconds);
    } else {
        VaxoSetLastError(VAXO_ERROR_NO_ANSWER, "no answer from %s within %.1f s", who, seconds);
    }
    return -1;
}

void VaxoWaitResponse(tRecvCommandSet* response, int useTcp, const uint8_t* expectedPeer) {
    uint8_t pReadBuffer[kReadBufferSize] = {};
    int silence = 0;
    int readPos = 0;
    bool ended = false;
    for (int tries = 3; --tries > 0;) {
        const int count =
            VaxoReceiveMessageFrom(useTcp, expectedPeer, pReadBuffer, kReadBufferSize);
        if (count != 0) {
            // A reply connection is a stream; a datagram stands alone.
            const int frameEnded =
                useTcp ? VaxoParseStream(1, pReadBuffer, count, silence * 100, response, &readPos)
                       : VaxoParseDatagram(pReadBuffer, count, response, &readPos);
            if (frameEnded == 1) {
                ended = true;
                break;
            }
            silence = 0;
        } else {
            ++silence;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
    if (!ended) response->code = VAXO_CODE_NO_RESPONSE;
    VaxoParserReset(useTcp);
}

int VaxoCheckResponse(const tRecvCommandSet* response, int expectedCode) {
    switch (response->code) {
        case VAXO_CODE_NO_RESPONSE:
            return -1;
        case VAXO_CODE_DEVICE_ERROR:
            return -2;
        case VAXO_CODE_BAD_HEADER:
            return -3;
        default:
            return response->code == expectedCode ? 0 : -4;
    }
}

int VaxoRxExecuteByIp(const uint8_t target[4], const tCommandSet* command,
                      tRecvCommandSet* response, int expectedCode) {
    return Execute(target, command, response, expectedCode, 1, target, 1);
}

int VaxoTxExecuteByIp(const uint8_t target[4], const tCommandSet* command,
                      tRecvCommandSet* response, int expectedCode) {
    return Execute(target, command, response, expectedCode, 1, target, 1);
}

int VaxoRxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp) {
    return ExecuteByMac(target, command, response, expectedCode, useTcp);
}

int VaxoTxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp) {
    return ExecuteByMac(target, command, response, expectedCode, useTcp);
}
