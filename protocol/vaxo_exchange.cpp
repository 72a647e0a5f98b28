#include "protocol/vaxo_exchange.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "protocol/internal/vaxo_data_io.h"
#include "protocol/internal/vaxo_exchange_frame.h"
#include "protocol/internal/vaxo_exchange_hook.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_transport.h"
#include "trace/vaxo_trace.h"

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kPauseMs = 100;
constexpr int kMacLength = 6;

std::atomic<VaxoExchangeHook> exchangeHook{nullptr};

// Ends an exchange whose check failed: traces the check's result, drops what the answer held
// and keeps the cause for the calling thread. A request that was not sent keeps the cause the
// sender gave; `gaveUp` marks a wait that only answers to other requests filled.
int Fail(int check, bool sent, bool gaveUp, tRecvCommandSet* response, const std::string& who,
         double seconds) {
    VaxoLog("command result: %d\n", check);
    VaxoFreeResponseData(response);
    if (!sent) {
        // The transport said why; the wait that followed only confirms it.
    } else if (check == -2) {
        VaxoSetLastError(VAXO_ERROR_DEVICE, "%s answered with its error code", who.c_str());
    } else if (check == -3) {
        VaxoSetLastError(VAXO_ERROR_BAD_HEADER, "a corrupt answer from %s (header check failed)",
                         who.c_str());
    } else if (gaveUp) {
        VaxoSetLastError(VAXO_ERROR_OTHER_CODES,
                         "no answer from %s: only answers to other requests for %.0f s",
                         who.c_str(), seconds);
    } else {
        VaxoSetLastError(VAXO_ERROR_NO_ANSWER, "no answer from %s within %.1f s", who.c_str(),
                         seconds);
    }
    return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The device in failure texts: its MAC when it is addressed by MAC, else its address.
std::string Who(const uint8_t target[4], const uint8_t* mac) {
    return mac ? VaxoMacText(mac) : VaxoIpText(target);
}

// A stand-in answers in place of the network and its answer is judged like one from a device.
// It has nothing further to say, so an answer with another code ends the exchange at once.
int ExecuteThroughHook(VaxoExchangeHook hook, const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp, int byIp,
                       const uint8_t* mac) {
    const auto start = std::chrono::steady_clock::now();
    if (hook(target, command, response, expectedCode, useTcp, byIp) != 0)
        return Fail(-1, false, false, response, Who(target, mac), SecondsSince(start));
    const int check = VaxoCheckResponse(response, expectedCode);
    if (check == 0) return 0;
    return Fail(check == -4 ? -1 : check, true, check == -4, response, Who(target, mac),
                SecondsSince(start));
}

// The one body behind all four executors. `expectedPeer` names the address whose replies
// count; null takes any sender.
int Execute(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
            int expectedCode, int useTcp, const uint8_t* expectedPeer, int byIp) {
    // By MAC the device is its MAC (the first data bytes); by IP its address.
    const uint8_t* mac =
        !byIp && command->data && command->length >= kMacLength ? command->data : nullptr;
    if (const VaxoExchangeHook hook = exchangeHook.load())
        return ExecuteThroughHook(hook, target, command, response, expectedCode, useTcp, byIp, mac);
    tOutCommandStream frame{};
    if (VaxoBuildFrame(command, &frame) != 0) {
        VaxoSetLastError(VAXO_ERROR_NO_MEMORY, "no memory for a request of %d bytes",
                         command->length);
        return -1;
    }
    const int result = VaxoExecuteFrame(target, frame.buffer, frame.length, response, expectedCode,
                                        useTcp, expectedPeer, mac);
    VaxoFreeFrame(&frame);
    return result;
}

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
    if (source == VAXO_SOURCE_CONFLICT) {
        // Either sender's answer could be the impostor's: nothing said to that MAC can be
        // believed, so nothing is sent.
        VaxoLog("Not sent to %s: it answered the scan from two addresses\n",
                VaxoMacText(mac).c_str());
        VaxoSetMacConflictError(mac);
        return -1;
    }
    if (source != VAXO_SOURCE_KNOWN) {
        VaxoLog("Reply sender for %s not checked: %s\n", VaxoMacText(mac).c_str(),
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
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(VaxoExchangeLock());
    const bool sent = VaxoTrySendMessage(target, useTcp, frame, frameLength) == 0;

    // A chatty peer that keeps answering other requests would otherwise hold DataIo forever.
    const auto giveUpAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(VAXO_FOREIGN_ANSWER_BUDGET_MS);
    bool gaveUp = false;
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
            gaveUp = true;
            break;
        }
    }
    if (check == 0) return 0;
    return Fail(check, sent, gaveUp, response, Who(target, mac), SecondsSince(start));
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
