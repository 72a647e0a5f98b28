// What the window tests share: the host on loopback, a device database filled by hand, and
// addresses as text.
#pragma once

#include <QtTest>
#include <cstdint>
#include <cstring>

#include "control/vaxo_host_adapter.h"
#include "control/vaxo_text.h"
#include "protocol/vaxo_protocol.h"
#include "sim/vaxo_sim.h"

inline const uint8_t kHostIp[4] = {127, 0, 0, 1};
inline const uint8_t kHostMask[4] = {255, 0, 0, 0};
inline const uint8_t kLoopBroadcast[4] = {127, 255, 255, 255};
inline const uint8_t kFirstDeviceIp[4] = {127, 0, 0, 2};

// An address as dotted text, and a device's MAC as the lists show it.
inline QString Dotted(const uint8_t ip[4]) {
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}
inline QString MacOf(const vaxosim::Device& device) {
    return QString::fromStdString(VaxoMacText(device.mac));
}

inline void StartLoopbackHost() {
    VaxoStartHost(kHostIp, kHostMask, kLoopBroadcast);
}

// Where the in-process simulator's answers come from: each device's own address, but under
// Wine (where the Windows build's tests run) every datagram it sends leaves from 127.0.0.1.
inline const uint8_t* AnswerSource(const vaxosim::Device& d) {
#ifdef _WIN32
    (void)d;
    return kHostIp;
#else
    return d.ip;
#endif
}

// Files a device in the database as its discovery answer would, heard from where its answers
// come: a read by MAC takes only that sender's answers.
inline void AddToDb(const vaxosim::Device& d) {
    uint8_t data[51] = {};
    std::memcpy(data, d.name, 32);
    std::memcpy(data + 32, d.ip, 4);
    data[38] = static_cast<uint8_t>(d.groupId >> 8);
    data[39] = static_cast<uint8_t>(d.groupId);
    data[40] = d.type;
    std::memcpy(data + 44, d.mac, 6);
    data[50] = d.deviceId;
    const tRecvCommandSet answer{VAXO_ANSWER_CODE, data, 51, 0};
    QCOMPARE(VaxoAddDeviceInfoFrom(&answer, AnswerSource(d)), 0);
}
