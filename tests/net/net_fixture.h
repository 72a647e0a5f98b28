// Real sockets on loopback: the host transport on 127.0.0.1/8 against the in-process
// simulator, whose devices live on 127.0.0.2, 127.0.0.3, ...
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "protocol/vaxo_protocol.h"
#include "sim/vaxo_sim.h"
#include "tests/trace_capture.h"
#include "tests/unit/test_bytes.h"

inline const uint8_t kHostIp[4] = {127, 0, 0, 1};
inline const uint8_t kHostMask[4] = {255, 0, 0, 0};
inline const uint8_t kLoopBroadcast[4] = {127, 255, 255, 255};
inline const uint8_t kFirstDeviceIp[4] = {127, 0, 0, 2};
inline const uint8_t kAllDevices[4] = {255, 255, 255, 255};

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

#ifndef _WIN32
// A raw socket address, for tests that play a device or another program by hand.
inline sockaddr_in RawAddress(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Connects a raw TCP socket to the host's reply port 9011, from `fromIp` when given.
inline int ConnectToHostReplyPort(const char* fromIp = nullptr) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (fromIp) {
        const sockaddr_in from = RawAddress(fromIp, 0);
        if (bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return -1;
    }
    const sockaddr_in to = RawAddress("127.0.0.1", VAXO_HOST_TCP_PORT);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return -1;
    return s;
}

// Sends one datagram to the host's reply port 9012 from `fromIp`, as a stray or forging sender.
inline void SendToHostReplyPort(const char* fromIp, const Bytes& datagram) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in from = RawAddress(fromIp, 0);
    const sockaddr_in to = RawAddress("127.0.0.1", VAXO_HOST_UDP_PORT);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    EXPECT_EQ(sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(datagram.size()));
    close(s);
}
#endif

// Adds a device at 127.0.0.50 that answers as device `index` (its MAC, name and settings), on
// group 9, and says "done" to every change by MAC without making it: a neighbour forging the
// device. Returns its index.
inline int AddImpostorOf(vaxosim::SimCore& core, int index) {
    vaxosim::Device impostor = core.device(index);
    impostor.ip[3] = 50;
    impostor.groupId = 9;
    impostor.faults.ignoreChanges = true;
    return core.addDevice(impostor);
}

// Starts the host transport the way start-up does, on loopback.
inline void StartLoopbackHost(const uint8_t host[4] = kHostIp) {
    VaxoStartHost(host, kHostMask, kLoopBroadcast);
}

class NetTest : public ::testing::Test {
  protected:
    // A sample matrix of two transmitters (devices 0, 1) and three receivers (2, 3, 4).
    void SetUp() override {
        sim.core().addSampleMatrix(2, 3, kFirstDeviceIp);
        ASSERT_EQ(sim.start(), 0);
        StartLoopbackHost();
        ASSERT_EQ(VaxoNetIsBound(1), 1);
        ASSERT_EQ(VaxoNetIsBound(0), 1);
        VaxoPrepareScan();
    }
    void TearDown() override {
        sim.stop();
        VaxoNetClose();
        VaxoPrepareScan();
    }

    // Requests the simulator recorded with this code.
    std::vector<vaxosim::ReceivedRequest> Requests(int code) const {
        std::vector<vaxosim::ReceivedRequest> out;
        for (auto& r : const_cast<vaxosim::Simulator&>(sim).core().requests())
            if (r.code == code) out.push_back(r);
        return out;
    }

    // Waits (bounded) until the simulator has recorded `count` requests with `code`.
    bool WaitForRequests(int code, size_t count, int timeoutMs = 3000) const {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            if (Requests(code).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // One by-IP exchange with device `index` (TCP).
    int ByIp(int index, int code, const Bytes& data, tRecvCommandSet& response) {
        const vaxosim::Device device = sim.core().device(index);
        const tCommandSet command{code, data.data(), static_cast<int32_t>(data.size())};
        return VaxoTxExecuteByIp(device.ip, &command, &response, code + 1);
    }

    // One by-MAC exchange with device `index` (UDP to the loopback broadcast address).
    int ByMac(int index, int code, const Bytes& afterMac, tRecvCommandSet& response) {
        uint8_t broadcast[4];
        VaxoGetBroadcastIp(broadcast);
        EXPECT_EQ(std::memcmp(broadcast, kLoopBroadcast, 4), 0)
            << "a by-MAC test must stay on loopback";
        if (std::memcmp(broadcast, kLoopBroadcast, 4) != 0) return -100;
        const vaxosim::Device device = sim.core().device(index);
        Bytes data(device.mac, device.mac + 6);
        data.insert(data.end(), afterMac.begin(), afterMac.end());
        const tCommandSet command{code, data.data(), static_cast<int32_t>(data.size())};
        return VaxoRxExecuteByMac(kAllDevices, &command, &response, code + 1, 0);
    }

    TraceCapture trace;
    vaxosim::Simulator sim;
};
