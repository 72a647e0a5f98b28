// Every setting of one transmitter and one receiver written and read back through the real
// protocol against the simulator, which keeps them as device state.
#include "tests/net/net_fixture.h"

namespace {

using RoundTripTest = NetTest;

const uint8_t kBlock[12] = {127, 0, 0, 50, 255, 0, 0, 0, 127, 0, 0, 1};
const uint8_t kOtherMac[6] = {0x02, 0x00, 0x00, 0xAB, 0xCD, 0xEF};

// Builds the fixed 32-byte name field, padded with zeros. The copy takes its length from the text,
// so the text must not be longer than 32 bytes.
Bytes Name(const char* text) {
    Bytes name(32, 0);
    std::memcpy(name.data(), text, std::strlen(text));
    return name;
}

// `tx` is a copy taken before the first change, so `ip` and `tx.mac` keep the starting values
// however the simulated device changes. Each setter is followed by its getter, and ASSERT stops
// the test at the first failed call because later steps build on it.
TEST_F(RoundTripTest, TransmitterSettings) {
    const vaxosim::Device tx = sim.core().device(0);
    const uint8_t* ip = tx.ip;
    int value = 0;
    uint16_t word = 0;
    uint8_t block[64] = {};

    // Both values are written and read back, so a getter that gave one fixed answer would fail one
    // of the two checks.
    ASSERT_EQ(VaxoTxSetDhcpModeByIp(ip, 1), 0);
    ASSERT_EQ(VaxoTxGetDhcpModeByIp(ip, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(VaxoTxSetDhcpModeByIp(ip, 0), 0);
    ASSERT_EQ(VaxoTxGetDhcpModeByIp(ip, &value), 0);
    EXPECT_EQ(value, 0);

    // Writing the block does not move the device at once: the calls below still reach it at `ip`.
    ASSERT_EQ(VaxoTxSetIpAddressByIp(ip, kBlock), 0);
    ASSERT_EQ(VaxoTxGetIpAddressByIp(ip, block), 0);
    EXPECT_EQ(ToHex(block, 12), ToHex(kBlock, 12));

    // 300 is 0x012C, which needs both bytes of the group field, so a lost or swapped byte would
    // show.
    ASSERT_EQ(VaxoTxSetGroupIdByIp(ip, 300), 0);
    ASSERT_EQ(VaxoTxGetGroupIdByIp(ip, &word), 0);
    EXPECT_EQ(word, 300);

    ASSERT_EQ(VaxoTxSetBaudRate(ip, 57600), 0);
    ASSERT_EQ(VaxoTxGetBaudRate(ip, &value), 0);
    EXPECT_EQ(value, 57600);

    const Bytes name = Name("Stage Camera");
    ASSERT_EQ(VaxoTxSetDeviceNameByIp(ip, name.data()), 0);
    ASSERT_EQ(VaxoTxGetDeviceNameByIp(ip, block), 0);
    EXPECT_EQ(ToHex(block, 32), ToHex(name));

    ASSERT_EQ(VaxoTxSetStreamingMode(ip, 1), 0);
    ASSERT_EQ(VaxoTxGetStreamingMode(ip, &value), 0);
    EXPECT_EQ(value, 1);

    // All three rates are written before one is read. If the selector were ignored, the last write
    // would win and selector 0 would read 1500 instead of 12000.
    const int bitrates[3] = {12000, 6000, 1500};
    for (int selector = 0; selector < 3; ++selector)
        ASSERT_EQ(VaxoTxSetVideoBitrate(ip, selector, bitrates[selector]), 0);
    for (int selector = 0; selector < 3; ++selector) {
        ASSERT_EQ(VaxoTxGetVideoBitrate(ip, selector, &word), 0);
        EXPECT_EQ(word, bitrates[selector]) << "selector " << selector;
    }

    ASSERT_EQ(VaxoTxSetStreamOutputPath(ip, 3), 0);
    ASSERT_EQ(VaxoTxGetStreamOutputPath(ip, &value), 0);
    EXPECT_EQ(value, 3);

    // The setter takes one source format per call, 0 for full HD and 1 for HD, while the getter
    // returns both targets together.
    ASSERT_EQ(VaxoTxSetDownscale(ip, 0, 2), 0);
    ASSERT_EQ(VaxoTxSetDownscale(ip, 1, 2), 0);
    int fullHd = 0, hd = 0;
    ASSERT_EQ(VaxoTxGetDownscale(ip, &fullHd, &hd), 0);
    EXPECT_EQ(fullHd, 2);
    EXPECT_EQ(hd, 2);

    // One answer fills all 64 bytes of `block` with two 32-byte texts, the second starting at byte
    // 32.
    ASSERT_EQ(VaxoTxGetFirmwareVersion(ip, block), 0);
    EXPECT_NE(block[0], 0) << "a transmitter version text";
    EXPECT_NE(block[32], 0) << "an encoder version text";

    // Starting from -1 shows that the getters wrote their results. HDCP is expected to be 0, so a
    // zero start would hide an output left alone.
    int link = -1, lock = -1, hdcp = -1;
    ASSERT_EQ(VaxoTxGetLinkStatus(ip, &link), 0);
    ASSERT_EQ(VaxoTxGetVideoLockStatus(ip, &lock), 0);
    ASSERT_EQ(VaxoTxGetHdcpStatus(ip, &hdcp), 0);
    EXPECT_EQ(link, 1);
    EXPECT_EQ(lock, 1);
    EXPECT_EQ(hdcp, 0);

    const Bytes stored = Hex("10 20 30 40 50");
    ASSERT_EQ(VaxoTxWriteData(ip, stored.data(), 5), 0);
    uint8_t* data = nullptr;
    int length = 0;
    // The call hands over a heap buffer, which the test must release with free.
    ASSERT_EQ(VaxoTxReadData(ip, &data, &length), 0);
    EXPECT_EQ(ToHex(data, static_cast<size_t>(length)), ToHex(stored));
    std::free(data);

    // By MAC.
    ASSERT_EQ(VaxoTxSetGroupId(kAllDevices, 7, tx.mac), 0);
    ASSERT_EQ(VaxoTxGetGroupId(kAllDevices, &word, tx.mac), 0);
    EXPECT_EQ(word, 7);
    ASSERT_EQ(VaxoTxSetDeviceId(kAllDevices, 42, tx.mac), 0);
    ASSERT_EQ(VaxoTxGetDeviceId(kAllDevices, &word, tx.mac), 0);
    EXPECT_EQ(word, 42);
    // Differs from the name written by IP above, so reading back the older value cannot pass.
    const Bytes other = Name("Lectern Camera");
    ASSERT_EQ(VaxoTxSetDeviceName(kAllDevices, other.data(), tx.mac), 0);
    ASSERT_EQ(VaxoTxGetDeviceName(kAllDevices, block, tx.mac), 0);
    EXPECT_EQ(ToHex(block, 32), ToHex(other));
    // The network commands by MAC are the receiver set's, for both kinds.
    const uint8_t block2[12] = {127, 0, 0, 60, 255, 255, 0, 0, 127, 0, 0, 254};
    // Address, mask and gateway all differ from kBlock, so the block stored by IP earlier cannot
    // be mistaken for this one.
    ASSERT_EQ(VaxoRxSetIpAddress(kAllDevices, block2, tx.mac), 0);
    ASSERT_EQ(VaxoRxGetIpAddress(kAllDevices, block, tx.mac), 0);
    EXPECT_EQ(ToHex(block, 12), ToHex(block2, 12));
    ASSERT_EQ(VaxoRxSetDhcpMode(kAllDevices, 1, tx.mac), 0);
    ASSERT_EQ(VaxoRxGetDhcpMode(kAllDevices, &value, tx.mac), 0);
    EXPECT_EQ(value, 1);

    // The MAC last: by-MAC commands follow the new one.
    ASSERT_EQ(VaxoTxSetMacAddress(ip, kOtherMac), 0);
    // By-IP commands do not depend on the MAC, so the same `ip` still reaches the device after the
    // change.
    ASSERT_EQ(VaxoTxGetMacAddress(ip, block), 0);
    EXPECT_EQ(ToHex(block, 6), ToHex(kOtherMac, 6));
    // The ID of 42 was stored under the old MAC. Reading it through the new one shows that the
    // same device answers and kept its settings.
    ASSERT_EQ(VaxoTxGetDeviceId(kAllDevices, &word, kOtherMac), 0);
    EXPECT_EQ(word, 42);

    // Discovery reports what was set.
    VaxoScanDevices(1, 0);
    tDeviceArray list{};
    VaxoGetDeviceArray(1, &list);
    // Without this flag an empty list, or one lacking the new MAC, would skip every check in the
    // loop and pass.
    bool found = false;
    for (int i = 0; i < list.entryCount; ++i) {
        const tDeviceInfo& r = list.pEntries[i];
        if (std::memcmp(r.macAddress, kOtherMac, 6) != 0) continue;
        found = true;
        EXPECT_EQ(r.groupId, 7);
        EXPECT_EQ(r.deviceId, 42);
        EXPECT_EQ(std::memcmp(r.deviceName, other.data(), 32), 0);
    }
    // The array belongs to the caller. The loop uses EXPECT, which does not leave the function, so
    // a mismatch cannot skip this release.
    VaxoFreeDeviceArray(&list);
    EXPECT_TRUE(found);
}

// Runs on device 2, the first receiver, whose address and MAC are copied before anything changes.
TEST_F(RoundTripTest, ReceiverSettings) {
    const vaxosim::Device rx = sim.core().device(2);
    const uint8_t* ip = rx.ip;
    int value = 0;
    uint16_t word = 0;
    uint8_t block[64] = {};

    ASSERT_EQ(VaxoRxSetDhcpModeByIp(ip, 1), 0);
    ASSERT_EQ(VaxoRxGetDhcpModeByIp(ip, &value), 0);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(VaxoRxSetIpAddressByIp(ip, kBlock), 0);
    ASSERT_EQ(VaxoRxGetIpAddressByIp(ip, block), 0);
    EXPECT_EQ(ToHex(block, 12), ToHex(kBlock, 12));

    ASSERT_EQ(VaxoRxSetBaudRate(ip, 2400), 0);
    ASSERT_EQ(VaxoRxGetBaudRate(ip, &value), 0);
    EXPECT_EQ(value, 2400);

    const Bytes name = Name("Foyer Display");
    ASSERT_EQ(VaxoRxSetDeviceNameByIp(ip, name.data()), 0);
    ASSERT_EQ(VaxoRxGetDeviceNameByIp(ip, block), 0);
    EXPECT_EQ(ToHex(block, 32), ToHex(name));

    ASSERT_EQ(VaxoRxSetStreamingMode(ip, 1), 0);
    ASSERT_EQ(VaxoRxGetStreamingMode(ip, &value), 0);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(VaxoRxSetScreenMode(ip, 0), 0);
    ASSERT_EQ(VaxoRxGetScreenMode(ip, &value), 0);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(VaxoRxSetScreenMode(ip, 1), 0);
    ASSERT_EQ(VaxoRxGetScreenMode(ip, &value), 0);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(VaxoRxSetInfoDisplayMode(ip, 2), 0);
    ASSERT_EQ(VaxoRxGetInfoDisplayMode(ip, &value), 0);
    EXPECT_EQ(value, 2);

    ASSERT_EQ(VaxoRxGetFirmwareVersion(ip, block), 0);
    EXPECT_NE(block[0], 0);

    // Routing: the receiver shows the transmitter whose group equals its own.
    const vaxosim::Device tx = sim.core().device(1);
    // The receiver is given a group, not an address. The transmitter address read next follows
    // from the match with device 1's group.
    ASSERT_EQ(VaxoRxSetGroupIdByIp(ip, tx.groupId), 0);
    ASSERT_EQ(VaxoRxGetGroupIdByIp(ip, &word), 0);
    EXPECT_EQ(word, tx.groupId);
    ASSERT_EQ(VaxoRxGetTxIpAddress(ip, block), 0);
    EXPECT_EQ(ToHex(block, 4), ToHex(tx.ip, 4));
    // The group is now changed by MAC and its effect read by IP, so both ways must reach the same
    // device state. With no match the address comes back as four zeros.
    ASSERT_EQ(VaxoRxSetGroupId(kAllDevices, 999, rx.mac), 0);
    ASSERT_EQ(VaxoRxGetTxIpAddress(ip, block), 0);
    EXPECT_EQ(ToHex(block, 4), "00 00 00 00") << "no transmitter in group 999";

    int link = -1;
    ASSERT_EQ(VaxoRxGetLinkStatus(ip, &link), 0);
    EXPECT_EQ(link, 1);

    ASSERT_EQ(VaxoRxSetDeviceId(kAllDevices, 9, rx.mac), 0);
    ASSERT_EQ(VaxoRxGetDeviceId(kAllDevices, &word, rx.mac), 0);
    EXPECT_EQ(word, 9);

    // Comes last because the by-MAC calls above use `rx.mac`, which stops naming this device once
    // the change is made.
    ASSERT_EQ(VaxoRxSetMacAddress(ip, kOtherMac), 0);
    ASSERT_EQ(VaxoRxGetMacAddress(ip, block), 0);
    EXPECT_EQ(ToHex(block, 6), ToHex(kOtherMac, 6));
}

// After a reboot the device is away for a while, then answers on its configured address; a
// factory reset brings back what it started with.
TEST_F(RoundTripTest, RebootAndFactoryReset) {
    // 300 ms is long enough for the check right after the reboot command to see the device away,
    // and well inside the three-second wait.
    sim.core().setRebootMs(-1, 300);
    const vaxosim::Device rx = sim.core().device(3);
    const uint8_t moved[12] = {127, 0, 0, 80, 255, 0, 0, 0, 127, 0, 0, 1};
    // The new address is only stored here. The reboot that follows puts it into use.
    ASSERT_EQ(VaxoRxSetIpAddress(kAllDevices, moved, rx.mac), 0);
    ASSERT_EQ(VaxoRxReboot(kAllDevices, rx.mac), 0);
    EXPECT_TRUE(sim.core().rebooting(3));
    // The deadline keeps a device that never returns from hanging the test: the loop ends and the
    // next exchange fails instead.
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (sim.core().rebooting(3) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int link = 0;
    ASSERT_EQ(VaxoRxGetLinkStatus(moved, &link), 0) << "answers on its new address";
    // The last byte, 80, is 0x50 in hex.
    EXPECT_EQ(ToHex(sim.core().device(3).ip, 4), "7F 00 00 50");

    // Copied before the rename, so `tx.name` still holds the name that the factory reset must
    // bring back.
    const vaxosim::Device tx = sim.core().device(0);
    const Bytes name = Name("Temporary");
    ASSERT_EQ(VaxoTxSetDeviceNameByIp(tx.ip, name.data()), 0);
    ASSERT_EQ(VaxoTxSetBaudRate(tx.ip, 4800), 0);
    ASSERT_EQ(VaxoTxFactoryResetByIp(tx.ip), 0);
    // Reuses the first deadline plus three seconds, so this wait ends at the latest six seconds
    // after the first one began.
    while (sim.core().rebooting(0) && Clock::now() < until + std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t back[32];
    int baud = 0;
    ASSERT_EQ(VaxoTxGetDeviceNameByIp(tx.ip, back), 0);
    EXPECT_EQ(ToHex(back, 32), ToHex(tx.name, 32));
    ASSERT_EQ(VaxoTxGetBaudRate(tx.ip, &baud), 0);
    // The rate was set to 4800 before the reset, so 115200 shows that the reset undid it.
    EXPECT_EQ(baud, 115200);
}

}  // namespace
