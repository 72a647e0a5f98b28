#include "vaxo_exchange.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "vaxo_exchange_frame.h"
#include "vaxo_exchange_hook.h"
#include "vaxo_frame.h"
#include "vaxo_trace.h"
#include "vaxo_transport.h"

namespace {

constexpr int kReadBufferSize = 1500;
constexpr int kPauseMs = 100;

std::atomic<VaxoExchangeHook> exchangeHook{nullptr};

// The one body behind all four executors. `expectedPeer` names the device whose reply
// connections count (by IP); by MAC the device is named inside the request instead.
int Execute(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
            int expectedCode, int useTcp, const uint8_t* expectedPeer) {
    if (const VaxoExchangeHook hook = exchangeHook.load())
        return hook(target, command, response, expectedCode, useTcp, expectedPeer ? 1 : 0);
    tOutCommandStream frame{};
    if (VaxoBuildFrame(command, &frame) != 0) return -1;
    const int result = VaxoExecuteFrame(target, frame.buffer, frame.length, response, expectedCode,
                                        useTcp, expectedPeer);
    VaxoFreeFrame(&frame);
    return result;
}

}  // namespace

void VaxoSetExchangeHook(VaxoExchangeHook hook) {
    exchangeHook.store(hook);
}

int VaxoExecuteFrame(const uint8_t target[4], const uint8_t* frame, int frameLength,
                     tRecvCommandSet* response, int expectedCode, int useTcp,
                     const uint8_t* expectedPeer) {
    std::lock_guard<std::mutex> lock(DataIo);
    VaxoSendMessage(target, useTcp, frame, frameLength);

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
            if (VaxoParseStream(useTcp, pReadBuffer, count, silence * 100, response, &readPos) ==
                1) {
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
    return Execute(target, command, response, expectedCode, 1, target);
}

int VaxoTxExecuteByIp(const uint8_t target[4], const tCommandSet* command,
                      tRecvCommandSet* response, int expectedCode) {
    return Execute(target, command, response, expectedCode, 1, target);
}

int VaxoRxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp) {
    return Execute(target, command, response, expectedCode, useTcp, nullptr);
}

int VaxoTxExecuteByMac(const uint8_t target[4], const tCommandSet* command,
                       tRecvCommandSet* response, int expectedCode, int useTcp) {
    return Execute(target, command, response, expectedCode, useTcp, nullptr);
}
