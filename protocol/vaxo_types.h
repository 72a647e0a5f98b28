// Records shared by the whole device protocol: requests, responses, frames, device records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Reply ports on the host and request ports on the devices.
constexpr int VAXO_DEVICE_TCP_PORT = 9001;
constexpr int VAXO_DEVICE_UDP_PORT = 9002;
constexpr int VAXO_HOST_TCP_PORT = 9011;
constexpr int VAXO_HOST_UDP_PORT = 9012;

// A request as a command wrapper fills it. The low 16 bits of `code` go on the wire.
struct tCommandSet {
    int32_t code;
    const uint8_t* data;  // owned by the caller
    int32_t length;
};

// A response as the stream parser delivers it. `data` is malloc'ed by the parser and
// belongs to the caller afterwards (free it with VaxoFreeResponseData).
struct tRecvCommandSet {
    int32_t code;
    uint8_t* data;
    int32_t length;
    uint8_t result;  // 0 ok, 1 empty body / no memory, 2 header check, 3 data check
};

// One serialised frame; built by VaxoBuildFrame, released by VaxoFreeFrame.
struct tOutCommandStream {
    uint8_t* buffer;
    int32_t length;
};

// One device as discovery found it. The layout is the wire layout of the answer in host
// order, without gaps: two records are the same entry when all their bytes are equal.
struct tDeviceInfo {
    uint8_t deviceName[32];  // UTF-8, zero-padded, not necessarily terminated
    uint8_t deviceIp[4];     // first octet first
    uint16_t infoWord;
    uint16_t groupId;
    uint8_t deviceType;  // 1 transmitter, 0 receiver
    uint8_t infoBytes[3];
    uint8_t macAddress[6];
    uint16_t deviceId;
};
static_assert(sizeof(tDeviceInfo) == 52, "tDeviceInfo must have no padding");
static_assert(offsetof(tDeviceInfo, infoWord) == 36 && offsetof(tDeviceInfo, groupId) == 38 &&
                  offsetof(tDeviceInfo, deviceType) == 40 &&
                  offsetof(tDeviceInfo, infoBytes) == 41 &&
                  offsetof(tDeviceInfo, macAddress) == 44 && offsetof(tDeviceInfo, deviceId) == 50,
              "tDeviceInfo field offsets");

constexpr uint8_t VAXO_TYPE_RX = 0;
constexpr uint8_t VAXO_TYPE_TX = 1;

// A device list value: the database's own lists and the copies that pages take.
struct tDeviceArray {
    tDeviceInfo* pEntries;  // null when empty
    int32_t entryCount;
};

// Parameters of the discovery query. Only the low bytes go on the wire.
struct tQueryRule {
    int32_t typeFilter;  // 1: the query names a device kind
    int32_t deviceType;  // 1 transmitters, 0 receivers
    int32_t reserved1;   // sent as one byte
    int32_t reserved2;   // sent as two bytes, big-endian
    int32_t reserved3;   // sent as one byte
    uint8_t reservedBytes[4];
};

// Lets another thread end a running scan (the same shape as the upload's tUpgradeProgress).
struct tScanControl {
    std::atomic<int32_t> stopRequested{0};
    // Told of each record as the scan lists it, on the scanning thread, in the order the
    // answers arrived (null: nobody is told). Not told of an answer listed already.
    void (*onListed)(const tDeviceInfo& record, void* user) = nullptr;
    void* listedUser = nullptr;
};

// One MAC heard from two senders in one scan.
struct tMacConflict {
    uint8_t macAddress[6];
    uint8_t keptSource[4];   // the first sender: its record is the one listed
    uint8_t otherSource[4];  // a later one, not listed
    uint8_t deviceType;      // the listed record's kind
};
