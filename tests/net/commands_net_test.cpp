// One command family at a time over real sockets against the simulator: a set changes the
// addressed device (and only it) and the matching get reads the change back. The request
// bytes and decoding of every command are in tests/unit/command_tables_test.cpp.
#include "tests/net/net_fixture.h"

namespace {

class CommandTest : public NetTest {
  protected:
    // The one request the simulator recorded with `code`, checked for its device and transport.
    void ExpectRequest(int code, int device, bool tcp, const Bytes& data) {
        const auto sent = Requests(code);
        ASSERT_EQ(sent.size(), 1u) << "code " << code;
        EXPECT_EQ(sent[0].device, device);
        EXPECT_EQ(sent[0].tcp, tcp);
        EXPECT_EQ(sent[0].replyPort, tcp ? 9011 : 9012);
        EXPECT_EQ(ToHex(sent[0].data), ToHex(data));
    }
    Bytes Mac(int index) {
        const vaxosim::Device device = sim.core().device(index);
        return Bytes(device.mac, device.mac + 6);
    }
};

TEST_F(CommandTest, TransmitterByIp) {
    const vaxosim::Device tx = sim.core().device(0);
    ASSERT_EQ(VaxoTxSetVideoBitrate(tx.ip, 1, 3500), 0);
    EXPECT_EQ(sim.core().device(0).bitrateKbps[1], 3500);
    EXPECT_EQ(sim.core().device(1).bitrateKbps[1], 4000);
    uint16_t kbps = 0;
    ASSERT_EQ(VaxoTxGetVideoBitrate(tx.ip, 1, &kbps), 0);
    EXPECT_EQ(kbps, 3500);
    ExpectRequest(257, 0, true, Hex("01 0D AC"));
    ExpectRequest(265, 0, true, Hex("01"));
}

TEST_F(CommandTest, ReceiverByIp) {
    const vaxosim::Device rx = sim.core().device(3);
    ASSERT_EQ(VaxoRxSetInfoDisplayMode(rx.ip, 2), 0);
    EXPECT_EQ(sim.core().device(3).infoDisplayMode, 2);
    EXPECT_EQ(sim.core().device(2).infoDisplayMode, 0);
    int mode = -1;
    ASSERT_EQ(VaxoRxGetInfoDisplayMode(rx.ip, &mode), 0);
    EXPECT_EQ(mode, 2);
    ExpectRequest(265, 3, true, Hex("02"));
    ExpectRequest(267, 3, true, Hex("00"));
}

TEST_F(CommandTest, TransmitterByMac) {
    const Bytes mac = Mac(1);
    ASSERT_EQ(VaxoTxSetGroupId(kAllDevices, 300, mac.data()), 0);
    EXPECT_EQ(sim.core().device(1).groupId, 300);
    EXPECT_NE(sim.core().device(0).groupId, 300);
    uint16_t group = 0;
    ASSERT_EQ(VaxoTxGetGroupId(kAllDevices, &group, mac.data()), 0);
    EXPECT_EQ(group, 300);
    ExpectRequest(80, 1, false, mac + Hex("01 2C"));
    ExpectRequest(82, 1, false, mac);
}

TEST_F(CommandTest, ReceiverByMac) {
    const Bytes mac = Mac(4);
    Bytes name(32, 0);
    std::memcpy(name.data(), "Lobby", 5);
    ASSERT_EQ(VaxoRxSetDeviceName(kAllDevices, name.data(), mac.data()), 0);
    EXPECT_EQ(ToHex(sim.core().device(4).name, 32), ToHex(name));
    EXPECT_NE(ToHex(sim.core().device(3).name, 32), ToHex(name));
    uint8_t read[32] = {};
    ASSERT_EQ(VaxoRxGetDeviceName(kAllDevices, read, mac.data()), 0);
    EXPECT_EQ(ToHex(read, 32), ToHex(name));
    ExpectRequest(84, 4, false, mac + name);
    ExpectRequest(86, 4, false, mac);
}

}  // namespace
