// A large site on loopback: thousands of devices answering one query in random order, spread
// over a few hundred milliseconds, as a real segment answers.
#include <algorithm>
#include <tuple>

#include "tests/net/net_fixture.h"

namespace {

// The record the host files for a simulated device.
tDeviceInfo Filed(const vaxosim::Device& d) {
    tDeviceInfo r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.deviceName, d.name, 32);
    std::memcpy(r.deviceIp, d.ip, 4);
    r.infoWord = d.infoWord;
    r.groupId = d.groupId;
    r.deviceType = d.type;
    std::memcpy(r.infoBytes, d.infoBytes, 3);
    std::memcpy(r.macAddress, d.mac, 6);
    r.deviceId = d.deviceId;
    return r;
}

// The lists' order where no two records share a key: transmitters by group then address,
// receivers by device number, group, then address.
auto Key(const tDeviceInfo& r) {
    const uint32_t ip = static_cast<uint32_t>(r.deviceIp[0]) << 24 | r.deviceIp[1] << 16 |
                        r.deviceIp[2] << 8 | r.deviceIp[3];
    return r.deviceType == VAXO_TYPE_TX
               ? std::make_tuple(0, r.groupId, ip)
               : std::make_tuple(static_cast<int>(r.deviceId), r.groupId, ip);
}

TEST(DiscoveryScale, ThousandsAnsweringInRandomOrderAreAllFiledInOrderInOnePass) {
    constexpr int kTx = 1000;
    constexpr int kRx = 2000;
    vaxosim::Simulator sim;
    sim.core().addSampleMatrix(kTx, kRx, kFirstDeviceIp);
    vaxosim::DiscoveryTiming timing;
    timing.shuffled = true;
    timing.jitterMs = 300;
    timing.seed = 20000;
    sim.core().setDiscoveryTiming(timing);
    ASSERT_EQ(sim.start(), 0);
    TraceCapture trace;
    StartLoopbackHost();
    EXPECT_TRUE(trace.Has("UDP receive buffer: " + std::to_string(VaxoGetUdpReceiveBufferSize()) +
                          " bytes granted"));
    VaxoPrepareScan();

    VaxoScanDevices(2, 0);  // a single pass: nothing missed may be made up by a second
    sim.stop();
    // Read in batches, still traced datagram by datagram.
    EXPECT_EQ(trace.Count("recv data size:"), kTx + kRx);

    std::vector<tDeviceInfo> expected[2];
    for (int i = 0; i < sim.core().deviceCount(); ++i) {
        const tDeviceInfo r = Filed(sim.core().device(i));
        expected[r.deviceType].push_back(r);
    }
    for (int isTx : {0, 1}) {
        SCOPED_TRACE(isTx ? "transmitters" : "receivers");
        std::vector<tDeviceInfo>& want = expected[isTx];
        std::sort(want.begin(), want.end(),
                  [](const tDeviceInfo& a, const tDeviceInfo& b) { return Key(a) < Key(b); });
        const std::vector<tDeviceInfo> listed = VaxoCopyDeviceList(isTx);
        ASSERT_EQ(listed.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(std::memcmp(&listed[i], &want[i], sizeof(tDeviceInfo)), 0) << "record " << i;
    }

    VaxoNetClose();
    VaxoPrepareScan();
}

}  // namespace
