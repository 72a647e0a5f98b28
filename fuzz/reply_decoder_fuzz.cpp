// Any answer bytes through every command that reads an answer, of both device kinds, by IP
// and by MAC, with no socket: the exchange hook hands each command the input as its answer
// data. A command may fail, but never read outside the answer, and a failed command leaves
// its outputs as they were.
#include <cstdlib>
#include <cstring>

#include "protocol/internal/vaxo_exchange_hook.h"
#include "protocol/vaxo_protocol.h"

namespace {

const uint8_t kIp[4] = {127, 0, 0, 2};
const uint8_t kBroadcast[4] = {255, 255, 255, 255};
const uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

const uint8_t* answer = nullptr;
size_t answerSize = 0;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// The answer to every request: the input, in a block of exactly its size so that any read
// past it is caught, under the code the command waits for.
int AnswerWithInput(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
                    int expectedCode, int /*useTcp*/, int byIp) {
    Require(expectedCode == command->code + 1);
    if (byIp) {
        Require(std::memcmp(target, kIp, 4) == 0);
    } else {
        Require(command->length >= 6 && std::memcmp(command->data, kMac, 6) == 0);
    }
    auto* data = static_cast<uint8_t*>(std::malloc(answerSize));
    Require(data != nullptr || answerSize == 0);
    if (answerSize) std::memcpy(data, answer, answerSize);
    response->code = expectedCode;
    response->data = data;
    response->length = static_cast<int32_t>(answerSize);
    response->result = 0;
    return 0;
}

// Runs a getter on an output filled with a pattern; a failure must leave the pattern.
template <typename Out, typename Call>
void Get(Call call) {
    Out out;
    std::memset(&out, 0xA5, sizeof out);
    Out before;
    std::memcpy(&before, &out, sizeof out);
    if (call(&out) != 0) Require(std::memcmp(&out, &before, sizeof out) == 0);
}

template <size_t N>
struct Block {
    uint8_t bytes[N];
};

struct Targets {
    int fullHd;
    int hd;
};

void ReadData(int (*read)(const uint8_t*, uint8_t**, int*)) {
    // Outputs that were not cleared show up as this marker.
    static uint8_t marker;
    uint8_t* data = &marker;
    int length = -1;
    if (read(kIp, &data, &length) == 0 && length > 0) {
        Require(data != nullptr && static_cast<size_t>(length) + 4 <= answerSize);
        Require(std::memcmp(data, answer + 4, static_cast<size_t>(length)) == 0);
    } else {
        Require(length == 0);
        Require(data == nullptr);
    }
    std::free(data);
}

void TxCommands() {
    Get<int>([](int* o) { return VaxoTxGetLinkStatus(kIp, o); });
    Get<int>([](int* o) { return VaxoTxGetHdcpStatus(kIp, o); });
    Get<int>([](int* o) { return VaxoTxGetVideoLockStatus(kIp, o); });
    Get<uint16_t>([](uint16_t* o) { return VaxoTxGetGroupIdByIp(kIp, o); });
    Get<int>([](int* o) { return VaxoTxGetDhcpModeByIp(kIp, o); });
    Get<int>([](int* o) { return VaxoTxGetBaudRate(kIp, o); });
    Get<Block<12>>([](Block<12>* o) { return VaxoTxGetIpAddressByIp(kIp, o->bytes); });
    Get<Block<6>>([](Block<6>* o) { return VaxoTxGetMacAddress(kIp, o->bytes); });
    Get<Block<32>>([](Block<32>* o) { return VaxoTxGetDeviceNameByIp(kIp, o->bytes); });
    Get<int>([](int* o) { return VaxoTxGetUpgradeState(kIp, o); });
    Get<Block<12>>([](Block<12>* o) { return VaxoTxGetParam41(kIp, o->bytes); });
    Get<Block<16>>([](Block<16>* o) { return VaxoTxGetParam45(kIp, o->bytes); });
    Get<int>([](int* o) { return VaxoTxGetStreamingMode(kIp, o); });
    Get<uint16_t>([](uint16_t* o) { return VaxoTxGetParam53(kIp, o); });
    Get<tTxParam259>([](tTxParam259* o) { return VaxoTxGetParam259(kIp, o); });
    for (int selector = 0; selector < 3; ++selector)
        Get<uint16_t>([selector](uint16_t* o) { return VaxoTxGetVideoBitrate(kIp, selector, o); });
    Get<int>([](int* o) { return VaxoTxGetStreamOutputPath(kIp, o); });
    Get<Targets>([](Targets* o) { return VaxoTxGetDownscale(kIp, &o->fullHd, &o->hd); });
    Get<Block<64>>([](Block<64>* o) { return VaxoTxGetFirmwareVersion(kIp, o->bytes); });
    ReadData(VaxoTxReadData);

    Get<uint16_t>([](uint16_t* o) { return VaxoTxGetGroupId(kBroadcast, o, kMac); });
    Get<Block<32>>([](Block<32>* o) { return VaxoTxGetDeviceName(kBroadcast, o->bytes, kMac); });
    Get<uint16_t>([](uint16_t* o) { return VaxoTxGetDeviceId(kBroadcast, o, kMac); });
}

void RxCommands() {
    Get<int>([](int* o) { return VaxoRxGetLinkStatus(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetHdcpStatus(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetVideoLockStatus(kIp, o); });
    Get<uint16_t>([](uint16_t* o) { return VaxoRxGetGroupIdByIp(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetDhcpModeByIp(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetBaudRate(kIp, o); });
    Get<Block<12>>([](Block<12>* o) { return VaxoRxGetIpAddressByIp(kIp, o->bytes); });
    Get<Block<6>>([](Block<6>* o) { return VaxoRxGetMacAddress(kIp, o->bytes); });
    Get<Block<32>>([](Block<32>* o) { return VaxoRxGetDeviceNameByIp(kIp, o->bytes); });
    Get<int>([](int* o) { return VaxoRxGetUpgradeState(kIp, o); });
    Get<Block<12>>([](Block<12>* o) { return VaxoRxGetParam41(kIp, o->bytes); });
    Get<Block<16>>([](Block<16>* o) { return VaxoRxGetParam45(kIp, o->bytes); });
    Get<int>([](int* o) { return VaxoRxGetStreamingMode(kIp, o); });
    Get<uint16_t>([](uint16_t* o) { return VaxoRxGetParam53(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetParam259(kIp, o); });
    Get<int>([](int* o) { return VaxoRxGetScreenMode(kIp, o); });
    Get<Block<4>>([](Block<4>* o) { return VaxoRxGetTxIpAddress(kIp, o->bytes); });
    Get<int>([](int* o) { return VaxoRxGetInfoDisplayMode(kIp, o); });
    Get<Block<32>>([](Block<32>* o) { return VaxoRxGetFirmwareVersion(kIp, o->bytes); });
    ReadData(VaxoRxReadData);

    Get<uint16_t>([](uint16_t* o) { return VaxoRxGetGroupId(kBroadcast, o, kMac); });
    Get<Block<32>>([](Block<32>* o) { return VaxoRxGetDeviceName(kBroadcast, o->bytes, kMac); });
    Get<uint16_t>([](uint16_t* o) { return VaxoRxGetDeviceId(kBroadcast, o, kMac); });
    Get<Block<12>>([](Block<12>* o) { return VaxoRxGetIpAddress(kBroadcast, o->bytes, kMac); });
    Get<int>([](int* o) { return VaxoRxGetDhcpMode(kBroadcast, o, kMac); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
        VaxoSetExchangeHook(AnswerWithInput);
        return true;
    }();
    (void)initialised;
    if (size > 65534) return 0;  // the most data a frame's 16-bit body length allows
    answer = data;
    answerSize = size;
    TxCommands();
    RxCommands();
    // The discovery answer record, from an exactly sized block as well.
    auto* record = static_cast<uint8_t*>(std::malloc(size));
    if (size) std::memcpy(record, data, size);
    Get<tDeviceInfo>(
        [&](tDeviceInfo* o) { return VaxoDecodeDeviceInfo(record, static_cast<int>(size), o); });
    std::free(record);
    return 0;
}
