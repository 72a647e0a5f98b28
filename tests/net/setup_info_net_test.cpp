// Reading and updating every setting of one transmitter or receiver by IP, against the
// simulator's kept state: the order of the commands, their bytes, and where a failure stops.
#include <string>
#include <vector>

#include "control/vaxo_setup_info.h"
#include "tests/net/net_fixture.h"

namespace {

constexpr int kTx = 0;  // the fixture's first transmitter
constexpr int kRx = 2;  // its first receiver

// Reads up to the first zero or `n` bytes, so a field filled to its end without a zero is not
// overrun.
std::string Text(const uint8_t* bytes, size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), n));
}

// Clears the whole field first, so no bytes of an older, longer name remain after the text. Text
// beyond 32 bytes is cut, and a name of exactly 32 bytes has no closing zero.
void SetName(uint8_t name[32], const std::string& text) {
    std::memset(name, 0, 32);
    std::memcpy(name, text.data(), std::min<size_t>(text.size(), 32));
}

// Every field as text, so a mismatch shows which one.
std::string Describe(const tTxSetupInfo& i) {
    // The name is shown as all 32 bytes in hex, so a difference in its padding shows too, while
    // the versions are compared as text up to their first zero. Comparing strings also keeps
    // padding between the struct's members out of the result.
    return "name=" + ToHex(i.deviceName, 32) + " dhcp=" + std::to_string(i.dhcpMode) +
           " streaming=" + std::to_string(i.streamingMode) + " ip=" + ToHex(i.ipSetup, 12) +
           " baud=" + std::to_string(i.uartBaudrate) + " bitrates=" + std::to_string(i.fHdBitrate) +
           "/" + std::to_string(i.hdBitrate) + "/" + std::to_string(i.sdBitrate) +
           " path=" + std::to_string(i.streamOutputPath) +
           " downscale=" + std::to_string(i.fullHdDownscale) + "/" + std::to_string(i.hdDownscale) +
           " group=" + std::to_string(i.groupId) + " mac=" + ToHex(i.macAddress, 6) +
           " tx=" + Text(i.txFirmwareVersion, 32) + " enc=" + Text(i.encoderFirmwareVersion, 32);
}

// The receiver's record has its own fields, such as the watched transmitter's address and the
// screen and OSD modes. A field added to the record must be added here too, or the tests cannot
// see it differ.
std::string Describe(const tRxSetupInfo& i) {
    return "name=" + ToHex(i.deviceName, 32) + " dhcp=" + std::to_string(i.dhcpMode) +
           " streaming=" + std::to_string(i.streamingMode) + " ip=" + ToHex(i.ipSetup, 12) +
           " baud=" + std::to_string(i.uartBaudrate) + " txIp=" + ToHex(i.txIpAddress, 4) +
           " screen=" + std::to_string(i.screenMode) + " group=" + std::to_string(i.groupId) +
           " osd=" + std::to_string(i.osdMode) + " mac=" + ToHex(i.macAddress, 6) +
           " rx=" + Text(i.rxFirmwareVersion, 32);
}

// What a device holds, in the record's terms.
tTxSetupInfo TxFromDevice(const vaxosim::Device& d) {
    tTxSetupInfo i;
    // Zeroed first so that no field holds an undefined value, even one that the copies below do
    // not set.
    std::memset(&i, 0, sizeof i);
    std::memcpy(i.deviceName, d.name, 32);
    i.dhcpMode = d.dhcp ? 1 : 0;
    i.streamingMode = d.streamingMode;
    // Taken from the static settings, not from the address in use: the two can differ between a
    // change of the block and the next reboot.
    std::memcpy(i.ipSetup, d.staticIp, 4);
    std::memcpy(i.ipSetup + 4, d.staticMask, 4);
    std::memcpy(i.ipSetup + 8, d.staticGateway, 4);
    i.uartBaudrate = static_cast<int32_t>(d.baudRate);
    // Indexes 0, 1 and 2 are the bitrate selectors for full HD, HD and SD.
    i.fHdBitrate = d.bitrateKbps[0];
    i.hdBitrate = d.bitrateKbps[1];
    i.sdBitrate = d.bitrateKbps[2];
    i.streamOutputPath = d.outputPath;
    i.fullHdDownscale = d.fullHdTarget;
    i.hdDownscale = d.hdTarget;
    i.groupId = d.groupId;
    std::memcpy(i.macAddress, d.mac, 6);
    std::memcpy(i.txFirmwareVersion, d.firmwareVersion, 32);
    std::memcpy(i.encoderFirmwareVersion, d.encoderVersion, 32);
    return i;
}

// The caller supplies the transmitter's address because it depends on which transmitter shares the
// receiver's group, not on the receiver's own settings alone.
tRxSetupInfo RxFromDevice(const vaxosim::Device& d, const uint8_t txIp[4]) {
    tRxSetupInfo i;
    std::memset(&i, 0, sizeof i);
    std::memcpy(i.deviceName, d.name, 32);
    i.dhcpMode = d.dhcp ? 1 : 0;
    i.streamingMode = d.streamingMode;
    std::memcpy(i.ipSetup, d.staticIp, 4);
    std::memcpy(i.ipSetup + 4, d.staticMask, 4);
    std::memcpy(i.ipSetup + 8, d.staticGateway, 4);
    i.uartBaudrate = static_cast<int32_t>(d.baudRate);
    std::memcpy(i.txIpAddress, txIp, 4);
    i.screenMode = d.screenMode;
    i.groupId = d.groupId;
    i.osdMode = d.infoDisplayMode;
    std::memcpy(i.macAddress, d.mac, 6);
    std::memcpy(i.rxFirmwareVersion, d.firmwareVersion, 32);
    return i;
}

// Gives one transmitter and one receiver distinctive settings, then offers two views of a read or
// update: `Received` shows the bytes that reached a device, and `Record` collects the steps that
// the control code reported.
class SetupInfoTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the setup would go on without a working simulator.
        if (HasFatalFailure()) return;
        // Settings away from the factory values, so a field read into the wrong place shows.
        vaxosim::Device tx = sim.core().device(kTx);
        // `tx` is a copy. Nothing changes in the simulator until setDevice stores it back.
        tx.dhcp = true;
        tx.streamingMode = 1;
        tx.baudRate = 38400;
        tx.bitrateKbps[0] = 7100;
        tx.bitrateKbps[1] = 3200;
        tx.bitrateKbps[2] = 1300;
        tx.outputPath = 2;
        tx.fullHdTarget = 1;
        tx.hdTarget = 2;
        // The two bytes differ, so reading them in the wrong order would give 0x2301.
        tx.groupId = 0x0123;
        sim.core().setDevice(kTx, tx);
        vaxosim::Device rx = sim.core().device(kRx);
        rx.groupId = 2;  // watches the second transmitter
        rx.baudRate = 57600;
        rx.screenMode = 0;
        rx.infoDisplayMode = 2;
        rx.streamingMode = 1;
        sim.core().setDevice(kRx, rx);
        // Copied after the changes. `Ip` returns pointers into these copies, which stay valid and
        // keep the starting addresses for the whole test.
        for (int i = 0; i < kDevices; ++i) devices_[i] = sim.core().device(i);
        sim.core().clearRequests();
    }

    // Where device `index` answers; by-IP updates here never move a device.
    const uint8_t* Ip(int index) const { return devices_[index].ip; }

    // The requests device `index` received since the last clear, one "code: data" per line.
    std::string Received(int index) const {
        std::string out;
        for (const auto& r : const_cast<vaxosim::Simulator&>(sim).core().requests()) {
            if (r.device != index) continue;
            // The space is left out when there is no data, so an empty request reads as the code
            // and a colon. Group 300 sent with code 5 reads "5: 01 2C".
            out += std::to_string(r.code) + ":" + (r.data.empty() ? "" : " ") +
                   ToHex(r.data.data(), r.data.size()) + "\n";
        }
        return out;
    }

    // Grows with every call that uses `Record`, so a test that checks a second call by count or
    // position must clear it first.
    std::vector<std::string> steps;  // "field function result"
    // The observer holds a pointer to this fixture and must not be called after the test has
    // ended. Each step is turned into a string at once, so nothing from the step is kept.
    SetupStepObserver Record() {
        return [this](const tSetupStep& s) {
            steps.push_back(std::string(s.field) + " " + s.function + " " +
                            std::to_string(s.result));
        };
    }

  private:
    // Matches the sample matrix of two transmitters and three receivers. A change to the matrix in
    // the base fixture must be made here too.
    static constexpr int kDevices = 5;
    vaxosim::Device devices_[kDevices];
};

TEST_F(SetupInfoTest, ReadTransmitterMatchesTheDeviceInThePageOrder) {
    tTxSetupInfo info;
    std::memset(&info, 0, sizeof info);
    // The result is the number of getters that failed, so 0 means that every field was filled.
    EXPECT_EQ(VaxoReadTxSetup(Ip(kTx), &info, Record()), 0);
    EXPECT_EQ(Describe(info), Describe(TxFromDevice(sim.core().device(kTx))));

    // There are thirteen requests, one for each step below. Code 265 is sent three times, with
    // selectors 0, 1 and 2 for the bitrates, and the other requests carry a single zero byte.
    EXPECT_EQ(Received(kTx),
              "31: 00\n21: 00\n25: 00\n19: 00\n23: 00\n265: 00\n265: 01\n265: 02\n267: 00\n"
              "269: 00\n27: 00\n271: 00\n49: 00\n");
    // The downscale and version steps each name two fields, because one answer fills both.
    const std::vector<std::string> expected = {
        "deviceName VaxoTxGetDeviceNameByIp 0",
        "dhcpMode VaxoTxGetDhcpModeByIp 0",
        "ipSetup VaxoTxGetIpAddressByIp 0",
        "groupId VaxoTxGetGroupIdByIp 0",
        "uartBaudrate VaxoTxGetBaudRate 0",
        "fHdBitrate VaxoTxGetVideoBitrate 0",
        "hdBitrate VaxoTxGetVideoBitrate 0",
        "sdBitrate VaxoTxGetVideoBitrate 0",
        "streamOutputPath VaxoTxGetStreamOutputPath 0",
        "fullHdDownscale,hdDownscale VaxoTxGetDownscale 0",
        "macAddress VaxoTxGetMacAddress 0",
        "txFirmwareVersion,encoderFirmwareVersion VaxoTxGetFirmwareVersion 0",
        "streamingMode VaxoTxGetStreamingMode 0",
    };
    EXPECT_EQ(steps, expected);
}

TEST_F(SetupInfoTest, ReadReceiverMatchesTheDeviceInThePageOrder) {
    tRxSetupInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(VaxoReadRxSetup(Ip(kRx), &info, Record()), 0);
    // SetUp put the receiver in group 2, so the address it reports must be the second
    // transmitter's.
    EXPECT_EQ(Describe(info), Describe(RxFromDevice(sim.core().device(kRx), Ip(kTx + 1))));
    // Transmitters and receivers do not share the meaning of every code: 267 asks a receiver for
    // its OSD mode but a transmitter for its output path.
    EXPECT_EQ(Received(kRx),
              "21: 00\n25: 00\n19: 00\n23: 00\n261: 00\n27: 00\n31: 00\n263: 00\n267: 00\n"
              "269: 00\n49: 00\n");
    ASSERT_EQ(steps.size(), 11u);
    EXPECT_EQ(steps[4], "screenMode VaxoRxGetScreenMode 0");
    EXPECT_EQ(steps[7], "txIpAddress VaxoRxGetTxIpAddress 0");
    EXPECT_EQ(steps[8], "osdMode VaxoRxGetInfoDisplayMode 0");
}

TEST_F(SetupInfoTest, FailedGettersLeaveTheirFieldsAndTheReadGoesOn) {
    // Quick failures: a device error code, a failing status byte, a corrupt header.
    sim.core().setAnswer(kTx, 23, {0x00}, VAXO_CODE_DEVICE_ERROR);   // baud rate
    // Thirteen bytes are one status byte and the twelve of the block. The length is right, so the
    // status of 1 is what makes the getter fail.
    sim.core().setAnswer(kTx, 25, Bytes(13, 0x01));                  // IP block, status 1
    sim.core().setAnswer(kTx, 271, {0x00}, VAXO_CODE_DEVICE_ERROR);  // versions
    tTxSetupInfo tx;
    // A pattern that the device does not hold makes a field that was left alone easy to tell from
    // one filled with zero.
    std::memset(&tx, 0xA5, sizeof tx);
    const tTxSetupInfo before = tx;
    // Three getters fail but four fields stay unfilled, since the version command serves two of
    // them.
    EXPECT_EQ(VaxoReadTxSetup(Ip(kTx), &tx, Record()), 3);
    tTxSetupInfo expected = TxFromDevice(sim.core().device(kTx));
    // The expected record starts as the device's full state. The four fields whose getters failed
    // are then put back to the filler pattern.
    expected.uartBaudrate = before.uartBaudrate;
    std::memcpy(expected.ipSetup, before.ipSetup, 12);
    std::memcpy(expected.txFirmwareVersion, before.txFirmwareVersion, 32);
    std::memcpy(expected.encoderFirmwareVersion, before.encoderFirmwareVersion, 32);
    EXPECT_EQ(Describe(tx), Describe(expected));
    ASSERT_EQ(steps.size(), 13u);
    EXPECT_EQ(steps[2], "ipSetup VaxoTxGetIpAddressByIp -1");
    EXPECT_EQ(steps[4], "uartBaudrate VaxoTxGetBaudRate -1");
    EXPECT_EQ(steps[12], "streamingMode VaxoTxGetStreamingMode 0");  // went on to the end

    vaxosim::Faults faults;
    faults.corruptNext = 1;  // the first getter, DHCP mode
    sim.core().setFaults(kRx, faults);
    tRxSetupInfo rx;
    std::memset(&rx, 0xA5, sizeof rx);
    EXPECT_EQ(VaxoReadRxSetup(Ip(kRx), &rx), 1);
    // Each byte keeps the 0xA5 filler. The baud rate below was read after this failure, so the
    // read went on.
    EXPECT_EQ(rx.dhcpMode, static_cast<int32_t>(0xA5A5A5A5));
    EXPECT_EQ(rx.uartBaudrate, 57600);
}

TEST_F(SetupInfoTest, UpdateTransmitterSendsEveryChangeInTheTableOrder) {
    tTxSetupInfo current;
    ASSERT_EQ(VaxoReadTxSetup(Ip(kTx), &current), 0);
    // Every settable field gets a value different from the one just read, since equal fields would
    // send nothing.
    tTxSetupInfo wanted = current;
    wanted.dhcpMode = 0;
    wanted.streamOutputPath = 3;
    // 9600 is 0x2580 and travels as four bytes, high byte first: 00 00 25 80.
    wanted.uartBaudrate = 9600;
    wanted.groupId = 300;
    wanted.fullHdDownscale = 2;
    wanted.hdDownscale = 1;
    // The rates travel as a selector and two bytes: 6000 is 0x1770, so full HD gives 00 17 70. HD
    // at 3000 gives 01 0B B8 and SD at 1500 gives 02 05 DC.
    wanted.fHdBitrate = 6000;
    wanted.hdBitrate = 3000;
    wanted.sdBitrate = 1500;
    const uint8_t block[12] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1};
    std::memcpy(wanted.ipSetup, block, 12);
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    std::memcpy(wanted.macAddress, mac, 6);
    SetName(wanted.deviceName, "Stage Left");
    wanted.streamingMode = 0;
    SetName(wanted.txFirmwareVersion, "not settable");  // ignored

    sim.core().clearRequests();
    int sent = -1;
    EXPECT_EQ(VaxoUpdateTxSetup(Ip(kTx), current, wanted, &sent, Record()), 0);
    // Thirteen commands: two for the downscale targets, three for the bitrates and one for each of
    // the eight other settings. The firmware text adds none.
    EXPECT_EQ(sent, 13);
    EXPECT_EQ(Received(kTx),
              "1: 00\n"
              "261: 03\n"
              "7: 00 00 25 80\n"
              "5: 01 2C\n"
              "263: 00 02\n"
              "263: 01 01\n"
              "257: 00 17 70\n"
              "257: 01 0B B8\n"
              "257: 02 05 DC\n"
              "3: C0 A8 01 32 FF FF FF 00 C0 A8 01 01\n"
              "9: 02 00 00 00 00 99\n"
              "29: 53 74 61 67 65 20 4C 65 66 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00\n"
              "47: 00\n");
    // Reading takes one step for both downscale targets, but writing takes one for each, so the
    // step names a single field.
    ASSERT_EQ(steps.size(), 13u);
    EXPECT_EQ(steps[4], "fullHdDownscale VaxoTxSetDownscale 0");
    EXPECT_EQ(steps[12], "streamingMode VaxoTxSetStreamingMode 0");

    tTxSetupInfo reread;
    // Read from the old address, which still works although a new block was stored, because the
    // update does not reboot the device.
    ASSERT_EQ(VaxoReadTxSetup(Ip(kTx), &reread), 0);
    // The version text put into `wanted` was never sent, so the device's own text is expected
    // back.
    std::memcpy(wanted.txFirmwareVersion, current.txFirmwareVersion, 32);
    EXPECT_EQ(Describe(reread), Describe(wanted));
}

TEST_F(SetupInfoTest, UpdateReceiverSendsEveryChangeInTheTableOrder) {
    tRxSetupInfo current;
    ASSERT_EQ(VaxoReadRxSetup(Ip(kRx), &current), 0);
    tRxSetupInfo wanted = current;
    wanted.dhcpMode = 1;
    wanted.screenMode = 1;
    wanted.uartBaudrate = 19200;
    // The group that SetUp gave the first transmitter, so this change also moves the receiver from
    // the second transmitter to the first.
    wanted.groupId = 0x0123;
    const uint8_t block[12] = {10, 0, 0, 7, 255, 0, 0, 0, 10, 0, 0, 1};
    std::memcpy(wanted.ipSetup, block, 12);
    const uint8_t mac[6] = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    std::memcpy(wanted.macAddress, mac, 6);
    SetName(wanted.deviceName, "Foyer");
    wanted.osdMode = 1;
    wanted.streamingMode = 0;
    const uint8_t elsewhere[4] = {10, 9, 8, 7};
    std::memcpy(wanted.txIpAddress, elsewhere, 4);      // not settable: ignored
    SetName(wanted.rxFirmwareVersion, "not settable");  // ignored

    sim.core().clearRequests();
    int sent = -1;
    EXPECT_EQ(VaxoUpdateRxSetup(Ip(kRx), current, wanted, &sent, Record()), 0);
    // Nine fields can be set. The transmitter's address and the firmware text differ as well but
    // cause no command.
    EXPECT_EQ(sent, 9);
    // The baud rate of 19200 is 0x4B00, sent as 00 00 4B 00. Code 257 sets the screen mode here,
    // while a transmitter takes it as a bitrate.
    EXPECT_EQ(Received(kRx),
              "1: 01\n"
              "257: 01\n"
              "7: 00 00 4B 00\n"
              "5: 01 23\n"
              "3: 0A 00 00 07 FF 00 00 00 0A 00 00 01\n"
              "9: 02 AB CD EF 01 23\n"
              "29: 46 6F 79 65 72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00\n"
              "265: 01\n"
              "47: 00\n");
    EXPECT_EQ(steps.back(), "streamingMode VaxoRxSetStreamingMode 0");

    tRxSetupInfo reread;
    ASSERT_EQ(VaxoReadRxSetup(Ip(kRx), &reread), 0);
    // Now in the first transmitter's group.
    std::memcpy(wanted.txIpAddress, Ip(kTx), 4);
    // As with the transmitter, the version text is expected unchanged, so the read-only fields
    // must come from the device and not from `wanted`.
    std::memcpy(wanted.rxFirmwareVersion, current.rxFirmwareVersion, 32);
    EXPECT_EQ(Describe(reread), Describe(wanted));
}

// The same record serves as current and wanted, so no field differs and neither a request nor a
// step may appear.
TEST_F(SetupInfoTest, UpdateWithNothingChangedSendsNothing) {
    tTxSetupInfo tx;
    tRxSetupInfo rx;
    ASSERT_EQ(VaxoReadTxSetup(Ip(kTx), &tx), 0);
    ASSERT_EQ(VaxoReadRxSetup(Ip(kRx), &rx), 0);
    sim.core().clearRequests();
    int sent = -1;
    EXPECT_EQ(VaxoUpdateTxSetup(Ip(kTx), tx, tx, &sent, Record()), 0);
    EXPECT_EQ(sent, 0);
    // Set back to -1 so that the 0 checked next must come from the receiver's call and not from
    // the one before.
    sent = -1;
    EXPECT_EQ(VaxoUpdateRxSetup(Ip(kRx), rx, rx, &sent, Record()), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(sim.core().requests().empty());
    EXPECT_TRUE(steps.empty());
}

TEST_F(SetupInfoTest, FirstFailingSetterEndsTheUpdate) {
    tTxSetupInfo current;
    ASSERT_EQ(VaxoReadTxSetup(Ip(kTx), &current), 0);
    tTxSetupInfo wanted = current;
    wanted.dhcpMode = 0;
    wanted.streamOutputPath = 1;
    // 4800 is 0x12C0, which gives the bytes 00 00 12 C0 in the last request below.
    wanted.uartBaudrate = 4800;
    wanted.groupId = 9;
    wanted.sdBitrate = 999;
    sim.core().setAnswer(kTx, 7, {0x00}, VAXO_CODE_DEVICE_ERROR);  // the baud-rate setter
    sim.core().clearRequests();
    int sent = -1;
    EXPECT_EQ(VaxoUpdateTxSetup(Ip(kTx), current, wanted, &sent, Record()), -1);
    // The failed command counts as sent: DHCP mode, output path and then the refused baud rate
    // make three.
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(Received(kTx), "1: 00\n261: 01\n7: 00 00 12 C0\n");
    EXPECT_EQ(steps.back(), "uartBaudrate VaxoTxSetBaudRate -1");
    const vaxosim::Device tx = sim.core().device(kTx);
    // Nothing is rolled back. The device keeps the changes made before the failure, so a caller
    // that wants its true state must read it again.
    EXPECT_FALSE(tx.dhcp);  // sent before the failure: changed
    EXPECT_EQ(tx.outputPath, 1);
    EXPECT_EQ(tx.groupId, 0x0123);  // after it: untouched
    // The wanted SD rate of 999 comes after the baud rate in the order, so the value from SetUp
    // remains.
    EXPECT_EQ(tx.bitrateKbps[2], 1300);

    // A receiver's update stopped in the middle by an answer with a bad header.
    tRxSetupInfo rxNow;
    ASSERT_EQ(VaxoReadRxSetup(Ip(kRx), &rxNow), 0);
    tRxSetupInfo rxWanted = rxNow;
    rxWanted.screenMode = 1;
    rxWanted.groupId = 4;
    SetName(rxWanted.deviceName, "Never sent");
    sim.core().setAnswer(kRx, 5, {0x00}, VAXO_CODE_BAD_HEADER);  // the group setter
    sim.core().clearRequests();
    // Drops the transmitter's steps, so what is recorded from here on belongs to the receiver.
    steps.clear();
    EXPECT_EQ(VaxoUpdateRxSetup(Ip(kRx), rxNow, rxWanted, &sent, Record()), -1);
    // Screen mode and the failed group command are counted. The name comes later in the order and
    // is never sent.
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(Received(kRx), "257: 01\n5: 00 04\n");
    EXPECT_EQ(steps.back(), "groupId VaxoRxSetGroupIdByIp -1");
    EXPECT_EQ(sim.core().device(kRx).screenMode, 1);
    // Compared with the name read before the update, which shows that the stop kept the new one
    // from the device.
    EXPECT_EQ(sim.core().device(kRx).nameText(), Text(rxNow.deviceName, 32));
}

}  // namespace
