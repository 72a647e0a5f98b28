// Building discovery answers and device records in tests.
#pragma once

#include <cstring>
#include <string>

#include "protocol/vaxo_protocol.h"
#include "tests/unit/test_bytes.h"

// The 51-byte answer record of one device.
inline Bytes AnswerData(const std::string& name, const uint8_t ip[4], uint16_t group, uint8_t type,
                        const uint8_t mac[6], uint8_t id, uint16_t infoWord = 0x0102) {
    Bytes d(51, 0);
    // A name shorter than 32 bytes keeps zeros behind it; one of 32 or more is cut and has no
    // terminator.
    std::memcpy(d.data(), name.data(), name.size() < 32 ? name.size() : 32);
    std::memcpy(d.data() + 32, ip, 4);
    // Two-byte fields go high byte first: group 300 becomes 0x01, 0x2C.
    d[36] = static_cast<uint8_t>(infoWord >> 8);
    d[37] = static_cast<uint8_t>(infoWord & 0xFF);
    d[38] = static_cast<uint8_t>(group >> 8);
    d[39] = static_cast<uint8_t>(group & 0xFF);
    d[40] = type;
    d[41] = 0xA1;
    d[42] = 0xA2;
    d[43] = 0xA3;
    std::memcpy(d.data() + 44, mac, 6);
    d[50] = id;
    return d;
}

// Hands `data` to VaxoAddDeviceInfo as a delivered code-255 response.
inline int AddAnswer(Bytes data) {
    tRecvCommandSet response{};
    response.code = VAXO_ANSWER_CODE;
    // Borrowed, not copied: `data` is this function's own parameter, so the bytes outlive the call
    // below.
    response.data = data.data();
    response.length = static_cast<int32_t>(data.size());
    return VaxoAddDeviceInfo(&response);
}

inline tDeviceInfo Record(uint8_t type, uint16_t group, uint16_t id,
                          std::initializer_list<uint8_t> ip, uint8_t tag = 0) {
    tDeviceInfo r;
    // Tests compare whole records with memcmp, so bytes not set below must not hold leftovers.
    std::memset(&r, 0, sizeof r);
    r.deviceType = type;
    r.groupId = group;
    r.deviceId = id;
    int i = 0;
    for (uint8_t octet : ip) r.deviceIp[i++] = octet;
    r.macAddress[5] = tag;
    // Tags 26 apart share a letter, but the MAC byte still tells them apart; 'a' (97) gives 'T'.
    r.deviceName[0] = static_cast<uint8_t>('A' + tag % 26);
    return r;
}
