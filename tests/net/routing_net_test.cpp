// The scan page's Update and the Setup Ip sequence against the simulator.
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_text.h"
#include "tests/net/net_fixture.h"

namespace {

// Fills the database by a scan before each test, then lets a test edit rows as the page would and
// run Update on them. The request log then shows what reached the devices.
class RoutingTest : public NetTest {
  protected:
    // The log is cleared after the scan, so the tests count just the commands that Update sends.
    void SetUp() override {
        NetTest::SetUp();
        VaxoScanDevices(2, 0);
        sim.core().clearRequests();
    }
    struct Lists {
        std::vector<tListRow> tx, rx;
    };
    // Turns a copy of each database list into rows. The rows stay usable after the copies are
    // freed, so a test can edit them freely.
    static Lists Rows() {
        Lists rows;
        for (int isTx : {1, 0}) {
            tDeviceArray copy{};
            VaxoGetDeviceArray(isTx, &copy);
            (isTx ? rows.tx : rows.rx) = VaxoRowsOf(copy);
            VaxoFreeDeviceArray(&copy);
        }
        return rows;
    }
    // Fetches the database lists anew on each call, so the edited rows are compared with what the
    // database holds now, including the changes accepted by an earlier Update.
    static std::vector<tUpdateCommand> Update(const Lists& rows) {
        tDeviceArray tx{}, rx{};
        VaxoGetDeviceArray(1, &tx);
        VaxoGetDeviceArray(0, &rx);
        auto commands = VaxoRunUpdate(rows.tx, rows.rx, &tx, &rx, false);
        VaxoFreeDeviceArray(&tx);
        VaxoFreeDeviceArray(&rx);
        return commands;
    }
};

TEST_F(RoutingTest, OneChangedGroupSendsOneCommandOnce) {
    Lists rows = Rows();
    rows.rx[0].group = "2";
    const auto commands = Update(rows);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].result, 0);
    const auto sent = sim.core().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 80);
    // The data is the six MAC bytes followed by the group as two bytes, high byte first: 2 becomes
    // 00 02.
    EXPECT_EQ(ToHex(sent[0].data), ToHex(Hex(rows.rx[0].mac) + Hex("00 02")));

    // The database now holds what the device accepted: a second Update sends nothing.
    sim.core().clearRequests();
    // The same edited rows go in again. They now equal the database, so there is no difference
    // left to send.
    EXPECT_TRUE(Update(rows).empty());
    EXPECT_TRUE(sim.core().requests().empty());
}

// Three edits on two devices give three commands: the transmitter's name and group, then the
// receiver's ID.
TEST_F(RoutingTest, NameFirstThenGroupThenIdAndFailuresGoOn) {
    Lists rows = Rows();
    rows.tx[0].name = "Stage Left";
    rows.tx[0].group = "9";
    rows.rx[1].id = "12";
    // The first transmitter refuses its name fast (corrupt answer); the rest still goes out.
    const int failing = sim.core().findByMac(Hex(rows.tx[0].mac).data());
    // Looked up by MAC because a row's place in the list need not be the device's index in the
    // simulator.
    vaxosim::Faults faults;
    // Spoils a single answer, so the group command to the same device succeeds, and so does the
    // name in the second Update.
    faults.corruptNext = 1;
    sim.core().setFaults(failing, faults);
    trace.Clear();
    const auto commands = Update(rows);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].field, UpdateField::Name);
    EXPECT_LT(commands[0].result, 0);
    EXPECT_NE(commands[0].cause.find(rows.tx[0].mac), std::string::npos) << commands[0].cause;
    EXPECT_EQ(commands[1].field, UpdateField::Group);
    EXPECT_EQ(commands[1].result, 0);
    EXPECT_EQ(commands[1].cause, "");
    EXPECT_EQ(commands[2].field, UpdateField::Id);
    EXPECT_FALSE(commands[2].tx);
    EXPECT_TRUE(trace.Has("VaxoTxSetDeviceName error!!!\n"));
    std::vector<int> codes;
    for (const auto& r : sim.core().requests()) codes.push_back(r.code);
    // The name command is logged although its answer was corrupt, and 84 appears once: Update goes
    // on without repeating it.
    EXPECT_EQ(codes, (std::vector<int>{84, 80, 88}));

    // The refused name is still different in the database, so the next Update sends it again.
    sim.core().clearRequests();
    const auto again = Update(rows);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].field, UpdateField::Name);
    EXPECT_EQ(again[0].result, 0);
    EXPECT_EQ(sim.core().device(failing).nameText(), "Stage Left");
}

// Addresses devices by MACs taken from the simulator, so no scan is needed first.
class IpSetupTest : public NetTest {};

TEST_F(IpSetupTest, SendsOnlyWhatChangedAndRebootsAfterAnAddressChange) {
    sim.core().setRebootMs(-1, 100);
    const vaxosim::Device rx = sim.core().device(2);
    tIpSetup current;
    ASSERT_EQ(VaxoReadIpSetup(rx.mac, &current), 0);
    EXPECT_EQ(ToHex(current.block, 4), ToHex(rx.ip, 4));

    // One wanted change with the commands it must cause, in order: 92 writes the address block, 98
    // the DHCP mode and 100 reboots. `pause` tells whether the call must also wait.
    struct Case {
        const char* name;
        bool changeAddress;
        int dhcp;
        std::vector<int> codes;
        bool pause;
    } const cases[] = {
        {"nothing changed", false, 0, {}, false},
        {"DHCP alone: no reboot", false, 1, {98}, false},
        {"address and DHCP", true, 1, {92, 98, 100}, true},
        {"address alone", true, 0, {92, 100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.core().clearRequests();
        tIpSetup wanted = current;
        wanted.dhcpMode = c.dhcp;
        // The sum stays within a byte for the sample addresses: a last byte of 4 becomes 104.
        if (c.changeAddress) wanted.block[3] = static_cast<uint8_t>(wanted.block[3] + 100);
        const auto start = Clock::now();
        const tIpApplyResult result = VaxoApplyIpSetup(rx.mac, current, wanted, 300);
        const double seconds = SecondsSince(start);
        EXPECT_TRUE(result.ok());
        std::vector<int> codes;
        for (const auto& r : sim.core().requests()) codes.push_back(r.code);
        EXPECT_EQ(codes, c.codes);
        if (c.pause) {
            // The call was given a 300 ms pause. The limits of 0.3 s and 0.25 s leave a gap
            // between a run that waited and one that did not.
            EXPECT_GE(seconds, 0.3);
        } else {
            EXPECT_LT(seconds, 0.25);
        }
        // Back to where it was for the next case (the device is away for a moment).
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The 150 ms sleep outlasts the 100 ms reboot, so the device is back before its whole
        // state is restored. `current` then fits the next case again.
        sim.core().setDevice(2, rx);
    }
}

TEST_F(IpSetupTest, RefusedAddressMeansNoReboot) {
    const vaxosim::Device rx = sim.core().device(3);
    sim.core().setAnswer(3, 92, {0}, 0xFFFE);  // the device refuses the block
    tIpSetup current;
    ASSERT_EQ(VaxoReadIpSetup(rx.mac, &current), 0);
    tIpSetup wanted = current;
    wanted.block[3] = 200;
    trace.Clear();
    const tIpApplyResult result = VaxoApplyIpSetup(rx.mac, current, wanted, 300);
    EXPECT_FALSE(result.ok());
    EXPECT_LT(result.address, 0);
    // Tells three outcomes apart: 0 is success, a negative value a failed command, and 1 a command
    // that was never tried.
    EXPECT_EQ(result.reboot, 1) << "not sent";
    EXPECT_TRUE(Requests(100).empty());
    EXPECT_TRUE(trace.Has("VaxoRxSetIpAddress error\n"));
}

}  // namespace
