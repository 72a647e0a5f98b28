// A neighbour on the segment that answers in a real device's name: its discovery answers and
// its replies must never be taken for the device's.
#include <cstring>

#include "control/vaxo_device_ops.h"
#include "protocol/vaxo_address.h"
#include "tests/net/net_fixture.h"

namespace {

// A receiver's 51-byte discovery answer as a device sends it.
Bytes AnswerRecord(const vaxosim::Device& d, const uint8_t reportedIp[4]) {
    Bytes r(d.name, d.name + 32);
    r.insert(r.end(), reportedIp, reportedIp + 4);
    r.insert(r.end(),
             {static_cast<uint8_t>(d.infoWord >> 8), static_cast<uint8_t>(d.infoWord),
              static_cast<uint8_t>(d.groupId >> 8), static_cast<uint8_t>(d.groupId), d.type});
    r.insert(r.end(), d.infoBytes, d.infoBytes + 3);
    r.insert(r.end(), d.mac, d.mac + 6);
    r.push_back(d.deviceId);
    return r;
}

class ForgedAnswersTest : public NetTest {
  protected:
    int AddImpostorOf(int index) { return ::AddImpostorOf(sim.core(), index); }
    void Scan() {
        VaxoPrepareScan();
        VaxoScanDevices(2, 1000);
    }
};

TEST_F(ForgedAnswersTest, AMacHeardFromTwoSendersIsAConflictAndNothingIsSentToIt) {
    const vaxosim::Device real = sim.core().device(2);
    AddImpostorOf(2);
    Scan();

    // One record, the first heard; the second sender is a conflict, not a second device.
    const std::vector<tDeviceInfo> rx = VaxoCopyDeviceList(0);
    int listed = 0;
    for (const tDeviceInfo& d : rx) listed += std::memcmp(d.macAddress, real.mac, 6) == 0;
    EXPECT_EQ(listed, 1);
    const std::vector<tMacConflict> conflicts = VaxoCopyMacConflicts();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(std::memcmp(conflicts[0].macAddress, real.mac, 6), 0);
    EXPECT_EQ(VaxoIpText(conflicts[0].keptSource), VaxoIpText(real.ip));
    EXPECT_EQ(VaxoIpText(conflicts[0].otherSource), "127.0.0.50");
    EXPECT_TRUE(trace.Has("answered from " + VaxoIpText(real.ip) + " and from 127.0.0.50"));

    // Refused before anything goes out, with the cause in words; the window says it too.
    sim.core().clearRequests();
    EXPECT_EQ(VaxoRxSetGroupId(kAllDevices, 5, real.mac), -1);
    EXPECT_EQ(VaxoLastError(), VAXO_ERROR_CONFLICT);
    EXPECT_NE(
        std::string(VaxoLastErrorText()).find("two devices answer as " + VaxoMacText(real.mac)),
        std::string::npos)
        << VaxoLastErrorText();
    EXPECT_TRUE(Requests(VAXO_CMD_SET_GROUP_ID).empty());
    EXPECT_EQ(sim.core().device(2).groupId, real.groupId);
    EXPECT_NE(VaxoMacConflictNotice(conflicts).find(VaxoMacText(real.mac)), std::string::npos);

    // Once the impostor is gone, a scan clears the conflict and the command goes through.
    vaxosim::Faults gone;
    gone.silent = true;
    sim.core().setFaults(sim.core().deviceCount() - 1, gone);
    Scan();
    EXPECT_TRUE(VaxoCopyMacConflicts().empty());
    EXPECT_EQ(VaxoRxSetGroupId(kAllDevices, 5, real.mac), 0);
    EXPECT_EQ(sim.core().device(2).groupId, 5);
}

TEST_F(ForgedAnswersTest, RepliesCountOnlyFromWhereTheScanHeardTheDevice) {
    const vaxosim::Device real = sim.core().device(2);
    Scan();
    // Joins after the scan: its "done" replies come from an address the scan never heard.
    const int impostor = AddImpostorOf(2);

    // The device takes the change: the impostor's extra reply does not make it fail.
    EXPECT_EQ(VaxoRxSetGroupId(kAllDevices, 6, real.mac), 0) << VaxoLastErrorText();
    EXPECT_EQ(sim.core().device(2).groupId, 6);

    // The device is silent: the impostor's "done" is not taken for its answer.
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(2, silent);
    EXPECT_EQ(VaxoRxSetGroupId(kAllDevices, 7, real.mac), -1);
    EXPECT_EQ(VaxoLastError(), VAXO_ERROR_NO_ANSWER);
    EXPECT_EQ(sim.core().device(2).groupId, 6);
    EXPECT_EQ(sim.core().device(impostor).groupId, 9);
}

TEST_F(ForgedAnswersTest, ADeviceAnnouncingAnotherAddressIsAnsweredFromWhereItSends) {
    // A device without a lease announces a link-local address but sends from its own: by MAC
    // it is reached all the same (the very device an address setup must repair).
    const vaxosim::Device d = sim.core().device(3);
    const uint8_t announced[4] = {169, 254, 7, 7};
    sim.core().setAnswer(3, VAXO_QUERY_CODE, AnswerRecord(d, announced), VAXO_ANSWER_CODE);
    Scan();
    uint8_t source[4];
    ASSERT_EQ(VaxoGetReplySource(d.mac, source), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(VaxoIpText(source), VaxoIpText(d.ip));
    EXPECT_EQ(VaxoRxSetDeviceId(kAllDevices, 42, d.mac), 0) << VaxoLastErrorText();
    EXPECT_EQ(sim.core().device(3).deviceId, 42);
}

TEST_F(ForgedAnswersTest, WithoutAScanADeviceIsLookedForBeforeItIsSentTo) {
    const vaxosim::Device d = sim.core().device(4);
    std::string problem;
    EXPECT_EQ(VaxoLocateDevice(d.mac, 2, &problem), 0) << problem;
    uint8_t source[4];
    EXPECT_EQ(VaxoGetReplySource(d.mac, source), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(Requests(VAXO_QUERY_CODE).size(), 1u) << "one discovery pass";

    // Known now: no second discovery.
    EXPECT_EQ(VaxoLocateDevice(d.mac, 2, &problem), 0);
    EXPECT_EQ(Requests(VAXO_QUERY_CODE).size(), 1u);

    const uint8_t nobody[6] = {0x00, 0x1A, 0x2B, 0x99, 0x99, 0x99};
    EXPECT_EQ(VaxoLocateDevice(nobody, 2, &problem), -1);
    EXPECT_EQ(problem,
              "001A2B999999 not found on the network: no device answered a discovery as it");
    EXPECT_EQ(VaxoLastError(), VAXO_ERROR_NOT_FOUND);

    VaxoPrepareScan();
    AddImpostorOf(4);
    EXPECT_EQ(VaxoLocateDevice(d.mac, 2, &problem), -2);
    EXPECT_NE(problem.find("two devices answer as"), std::string::npos) << problem;
}

}  // namespace
