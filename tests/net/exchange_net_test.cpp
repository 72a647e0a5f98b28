/*
 * Sends single requests to simulated devices and checks the answer, the wait and the cause
 * reported on failure. By IP a request travels over TCP and is answered on port 9011; by MAC it
 * travels over UDP with the MAC in front of its data and is answered on port 9012. The answer
 * awaited carries the request's code plus one, and other codes are skipped while the wait goes on.
 * Faults and canned answers must be set on the simulator before the exchange they are meant for.
 * Helper threads play impostors, noisy neighbours and a second caller.
 */
#include <atomic>
#include <future>

#include "tests/net/net_fixture.h"

namespace {

using ExchangeTest = NetTest;

TEST_F(ExchangeTest, ByIpTakesTheAnswerWithTheNextCode) {
    sim.core().setAnswer(0, 21, Hex("00 01"));
    tRecvCommandSet response{};
    ASSERT_EQ(ByIp(0, 21, Hex("00"), response), 0);
    EXPECT_EQ(response.code, 22);
    ASSERT_EQ(response.length, 2);
    EXPECT_EQ(ToHex(response.data, 2), "00 01");
    // The caller owns the answer's data after a success and has to release it.
    VaxoFreeResponseData(&response);

    const auto sent = Requests(21);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].tcp);
    EXPECT_EQ(sent[0].device, 0);
    EXPECT_EQ(ToHex(sent[0].data), "00");
    EXPECT_EQ(ToHex(sent[0].hostIp, 4), "7F 00 00 01");
    EXPECT_EQ(sent[0].replyPort, 9011);
    // A "command result" line is traced for failures, so a success must leave none.
    EXPECT_FALSE(trace.Has("command result"));
}

TEST_F(ExchangeTest, ByMacReachesTheDeviceWithThatMac) {
    tRecvCommandSet response{};
    ASSERT_EQ(ByMac(3, 80, Hex("01 2C"), response), 0);
    VaxoFreeResponseData(&response);
    // The data 01 2C is the group with its high byte first: 1 * 256 + 44 = 300.
    EXPECT_EQ(sim.core().device(3).groupId, 300);
    EXPECT_NE(sim.core().device(2).groupId, 300);

    const auto sent = Requests(80);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].tcp);
    EXPECT_EQ(sent[0].device, 3);
    EXPECT_EQ(sent[0].replyPort, 9012);
    const vaxosim::Device device = sim.core().device(3);
    EXPECT_EQ(ToHex(sent[0].data), ToHex(Bytes(device.mac, device.mac + 6) + Hex("01 2C")));
}

TEST_F(ExchangeTest, ForeignAnswerFirstIsSkipped) {
    for (int useTcp : {1, 0}) {
        SCOPED_TRACE(useTcp ? "by IP" : "by MAC");
        vaxosim::Faults faults;
        // Device 1 sends an answer with code 500 ahead of the real one. The exchange must read
        // past it on both transports, to 22 by IP and to 91 by MAC.
        faults.foreignCodeFirst = 500;
        sim.core().setFaults(1, faults);
        sim.core().setAnswer(1, 21, Hex("00 05"));
        tRecvCommandSet response{};
        ASSERT_EQ(useTcp ? ByIp(1, 21, Hex("00"), response) : ByMac(1, 90, {}, response), 0);
        EXPECT_EQ(response.code, useTcp ? 22 : 91);
        VaxoFreeResponseData(&response);
    }
    EXPECT_FALSE(trace.Has("command result"));
}

// One way for an exchange with device 2 to fail. The time bounds tell failures that wait out the 2
// s for an answer from those that end as soon as the reply is read.
struct FailureCase {
    const char* name;
    bool byIp;
    vaxosim::Faults faults;
    int replyCode;  // nonzero: the device answers with this code
    const char* traceLine;
    double minSeconds;
    double maxSeconds;
    int error;              // the thread's last error afterwards
    const char* errorText;  // how it begins; "MAC" stands for device 2's MAC
};

vaxosim::Faults Silent() {
    vaxosim::Faults f;
    f.silent = true;
    return f;
}
// A failed header check ends the exchange at once, unlike a failed body check, after which the
// host keeps waiting.
vaxosim::Faults BadHeader() {
    vaxosim::Faults f;
    f.badHeaderCheck = true;
    return f;
}
vaxosim::Faults BadBody() {
    vaxosim::Faults f;
    f.badDataCheck = true;
    return f;
}

TEST_F(ExchangeTest, FailuresEndWithTheirCauseAfterTheRightWait) {
    // The caller gets -1 in each case; the trace line (-1, -2 or -3) and the last error tell the
    // causes apart. A corrupt body is reported as no answer, because the wait simply runs out.
    const FailureCase cases[] = {
        {"silent device by MAC", false, Silent(), 0, "command result: -1\n", 2.0, 3.0,
         VAXO_ERROR_NO_ANSWER, "no answer from MAC within 2."},
        {"silent device by IP", true, Silent(), 0, "command result: -1\n", 2.0, 3.0,
         VAXO_ERROR_NO_ANSWER, "no answer from 127.0.0.4 within 2."},
        {"corrupt header: no further waiting", true, BadHeader(), 0, "command result: -3\n", 0.0,
         1.0, VAXO_ERROR_BAD_HEADER, "a corrupt answer from 127.0.0.4 (header check failed)"},
        {"corrupt body: waits on as for a foreign answer", false, BadBody(), 0,
         "command result: -1\n", 2.0, 3.0, VAXO_ERROR_NO_ANSWER, "no answer from MAC within"},
        {"device error code",
         true,
         {},
         0xFFFE,
         "command result: -2\n",
         0.0,
         1.0,
         VAXO_ERROR_DEVICE,
         "127.0.0.4 answered with its error code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.Clear();
        // Replaces the faults of the case before; the last row's empty set is what lets the device
        // send a well-formed error code.
        sim.core().setFaults(2, c.faults);
        sim.core().setAnswer(2, 21, Hex("00 01"), c.replyCode ? c.replyCode : 22);
        tRecvCommandSet response{};
        const auto start = Clock::now();
        const int result =
            c.byIp ? ByIp(2, 21, Hex("00"), response) : ByMac(2, 21, Hex("00"), response);
        const double seconds = SecondsSince(start);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(response.data, nullptr);
        EXPECT_EQ(trace.Count(c.traceLine), 1);
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(VaxoLastError(), c.error);
        std::string expected = c.errorText;
        // Texts for requests by IP hold no "MAC" and are compared as they stand.
        const size_t at = expected.find("MAC");
        if (at != std::string::npos) {
            const vaxosim::Device device = sim.core().device(2);
            const uint8_t* m = device.mac;
            // Twelve hex digits and the terminating null.
            char mac[13];
            std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                          m[5]);
            expected.replace(at, 3, mac);
        }
        // rfind from position 0 matches only at the start, so this is a prefix test; the rest of
        // the text, such as the exact wait after "within 2.", is left open.
        EXPECT_EQ(std::string(VaxoLastErrorText()).rfind(expected, 0), 0u) << VaxoLastErrorText();
    }
}

TEST_F(ExchangeTest, DroppedRequestFailsAndTheNextOneSucceeds) {
    vaxosim::Faults faults;
    // The device ignores one request and answers the next. The first call fails because the host
    // does not send its request again by itself; a silent repeat would make it return 0.
    faults.dropRequests = 1;
    sim.core().setFaults(4, faults);
    tRecvCommandSet response{};
    EXPECT_EQ(ByMac(4, 88, Hex("07"), response), -1);
    EXPECT_EQ(ByMac(4, 88, Hex("07"), response), 0);
    VaxoFreeResponseData(&response);
    EXPECT_EQ(sim.core().device(4).deviceId, 7);
}

TEST_F(ExchangeTest, ByIpToAnAddressWhereNothingListens) {
    sim.stop();
    const uint8_t nobody[4] = {127, 0, 0, 77};
    const uint8_t data[1] = {0};
    const tCommandSet command{13, data, 1};
    tRecvCommandSet response{};
    const auto start = Clock::now();
    // ByIp takes a device index, so an address without a device goes to the library directly. The
    // last argument is the answer code awaited, 13 + 1.
    EXPECT_EQ(VaxoRxExecuteByIp(nobody, &command, &response, 14), -1);
    EXPECT_LT(SecondsSince(start), 4.3);
    EXPECT_TRUE(trace.Has("connect error"));
    EXPECT_TRUE(trace.Has("command result: -1\n"));
    EXPECT_EQ(VaxoLastError(), VAXO_ERROR_SEND);
    EXPECT_STREQ(VaxoLastErrorText(), "cannot reach 127.0.0.77:9001 (no connection within 1 s)");
}

// A reply connection from another address than the device addressed is not taken as its answer.
TEST_F(ExchangeTest, ByIpIgnoresRepliesFromOtherAddresses) {
    vaxosim::Faults slow;
    // Holds back the real answer so that the impostor's connection comes in first.
    slow.delayMs = 400;
    sim.core().setFaults(0, slow);
    sim.core().setAnswer(0, 21, Hex("00 AA"));

    std::thread impostor([this] {
        // Once the device has the request, the host is waiting for its reply. A failed ASSERT here
        // leaves only this thread's function; the test itself goes on to the join.
        ASSERT_TRUE(WaitForRequests(21, 1));
        const int s = ConnectToHostReplyPort("127.0.0.9");
        ASSERT_GE(s, 0);
        // Its data ends in BB where the device's ends in AA, so the data check below tells whose
        // answer was taken.
        const Bytes forged =
            Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 09 23 29 74 00 16 00 03 19 00 BB BB");
        // The host may already have closed the refused connection; without MSG_NOSIGNAL the
        // resulting SIGPIPE would end the whole test program.
        send(s, forged.data(), forged.size(), MSG_NOSIGNAL);
        close(s);
    });
    tRecvCommandSet response{};
    const int result = ByIp(0, 21, Hex("00"), response);
    // Joined before the next ASSERT, since returning with a joinable thread would terminate the
    // program.
    impostor.join();
    ASSERT_EQ(result, 0);
    ASSERT_EQ(response.length, 2);
    EXPECT_EQ(ToHex(response.data, 2), "00 AA");
    VaxoFreeResponseData(&response);
    EXPECT_TRUE(trace.Has("Reply from 127.0.0.9 ignored: expected 127.0.0.2"));
}

// By MAC the request names the device, so a datagram from another address is not its answer
// once a scan has found where the device is; without a record any sender is taken, traced.
TEST_F(ExchangeTest, ByMacTakesAnswersOnlyFromTheScannedAddress) {
    // Device 3 answers code 80 with 81; forged frames come from 127.0.0.77 before it answers.
    const Bytes forgedAnswer =
        Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 4D 23 2A 74 00 51 00 02 53 00 00");
    // Differs from forgedAnswer in one byte, 54 for 53, which is enough to fail the header check.
    const Bytes forgedBadHeader =
        Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 4D 23 2A 74 00 51 00 02 54 00 00");
    // The rows refer to the two frames above instead of copying them, so the frames must outlive
    // the table. In the second row a bad header from the device itself would end the exchange with
    // -1; the result 0 shows that the sender is checked first. In the third the device is silent,
    // so 0 can only come from the forged frame.
    struct Case {
        const char* name;
        bool scanFirst;
        bool deviceSilent;
        const Bytes& forged;
        int result;
        const char* traceLine;
    } const cases[] = {
        {"forged answer for a silent device", true, true, forgedAnswer, -1,
         "Reply from 127.0.0.77 ignored: expected 127.0.0.5"},
        {"stray bad header before the real answer", true, false, forgedBadHeader, 0,
         "Reply from 127.0.0.77 ignored: expected 127.0.0.5"},
        {"no scan: the sender cannot be checked", false, true, forgedAnswer, 0,
         "Reply sender for " /* MAC */},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaxoClearDeviceDb(0);
        VaxoClearDeviceDb(1);
        // Must come before the scan: a device still silent from the case before would not be
        // filed, and there would be no address to check senders against.
        sim.core().setFaults(3, {});
        if (c.scanFirst) VaxoScanDevices(2, 0);
        trace.Clear();
        vaxosim::Faults faults;
        faults.silent = c.deviceSilent;
        faults.delayMs = 300;
        sim.core().setFaults(3, faults);
        // Queued before the request goes out, so the host reads it ahead of the device's answer,
        // which is 300 ms late.
        SendToHostReplyPort("127.0.0.77", c.forged);
        tRecvCommandSet response{};
        EXPECT_EQ(ByMac(3, 80, Hex("01 2C"), response), c.result);
        VaxoFreeResponseData(&response);
        EXPECT_TRUE(trace.Has(c.traceLine));
    }
}

// After an address change and a reboot the device answers from its new address: taken until a
// scan has filed it there, then checked against that address.
TEST_F(ExchangeTest, ByMacFollowsADeviceThatWasToldToMove) {
    vaxosim::Device device = sim.core().device(3);
    device.rebootMs = 100;
    sim.core().setDevice(3, device);
    VaxoScanDevices(0, 0);
    const uint8_t block[12] = {127, 0, 0, 60, 255, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(VaxoRxSetIpAddress(kAllDevices, block, device.mac), 0);
    ASSERT_EQ(VaxoRxReboot(kAllDevices, device.mac), 0);
    const auto until = Clock::now() + std::chrono::seconds(3);
    // The device is away for about 100 ms; asking it sooner could fail for want of an answer. The
    // deadline keeps a reboot that never ends from hanging the test.
    while (sim.core().rebooting(3) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ToHex(sim.core().device(3).ip, 4), "7F 00 00 3C");

    trace.Clear();
    uint16_t group = 0;
    EXPECT_EQ(VaxoRxGetGroupId(kAllDevices, &group, device.mac), 0);
    EXPECT_TRUE(trace.Has("its address may have changed since the scan"));

    // Removes the record with the old address, so that the scan files the device at its new one
    // only.
    VaxoClearDeviceDb(0);
    VaxoScanDevices(0, 0);
    trace.Clear();
    EXPECT_EQ(VaxoRxGetGroupId(kAllDevices, &group, device.mac), 0);
    EXPECT_FALSE(trace.Has("Reply sender for"));
    SendToHostReplyPort("127.0.0.5",
                        Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 05 23 2A 74 00 51 00 02 53 00 00"));
    EXPECT_EQ(VaxoRxGetGroupId(kAllDevices, &group, device.mac), 0);
    EXPECT_TRUE(trace.Has("Reply from 127.0.0.5 ignored: expected 127.0.0.60"));
}

// Answers to other requests that never stop coming cannot hold DataIo for good.
TEST_F(ExchangeTest, EndlessForeignAnswersAreBounded) {
    sim.core().setFaults(2, Silent());
    std::atomic<bool> stop{false};
    std::thread chatter([&stop] {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in to = RawAddress("127.0.0.1", VAXO_HOST_UDP_PORT);
        // Carries a code other than the 91 that request 90 waits for. No scan has been made, so it
        // is the code and not the sender that rules it out.
        const Bytes frame =
            Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 05 23 2A 74 01 F5 00 02 F8 00 00");
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (!stop && Clock::now() < until) {
            sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            // Shorter than the 2 s after which silence ends an exchange, so the wait goes on until
            // the 10 s limit for other answers stops it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        close(s);
    });
    tRecvCommandSet response{};
    const auto start = Clock::now();
    const int result = ByMac(2, 90, {}, response);
    const double seconds = SecondsSince(start);
    stop = true;
    chatter.join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(seconds, 10.0);
    EXPECT_LE(seconds, 13.0);
    EXPECT_TRUE(trace.Has("given up after 10000 ms of other answers"));
    // Differs from VAXO_ERROR_NO_ANSWER: something did answer, but never with the right code.
    EXPECT_EQ(VaxoLastError(), VAXO_ERROR_OTHER_CODES) << VaxoLastErrorText();
}

TEST_F(ExchangeTest, ConcurrentExchangesRunOneAfterTheOther) {
    vaxosim::Faults slow;
    slow.delayMs = 600;
    sim.core().setFaults(0, slow);
    sim.core().setAnswer(0, 21, Hex("00 01"));
    sim.core().setAnswer(1, 21, Hex("00 02"));

    // If the ASSERT below returns early, the future's destructor still waits for this task, so the
    // fixture it uses stays alive.
    auto first = std::async(std::launch::async, [this] {
        tRecvCommandSet response{};
        const int result = ByIp(0, 21, Hex("00"), response);
        VaxoFreeResponseData(&response);
        return result;
    });
    // Makes sure the first exchange is under way; otherwise the second could go first and would
    // not have to wait.
    ASSERT_TRUE(WaitForRequests(21, 1));
    const auto start = Clock::now();
    tRecvCommandSet response{};
    EXPECT_EQ(ByIp(1, 21, Hex("00"), response), 0);
    const double waited = SecondsSince(start);
    EXPECT_EQ(ToHex(response.data, 2), "00 02");
    VaxoFreeResponseData(&response);
    EXPECT_EQ(first.get(), 0);
    // The second request left only after the first answer (600 ms after its request) was in.
    EXPECT_GE(waited, 0.45);
    const auto sent = Requests(21);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].device, 0);
    EXPECT_EQ(sent[1].device, 1);
}

}  // namespace
