/*
 * Runs scans over loopback against a simulator with two transmitters (devices 0 and 1) and three
 * receivers (2 to 4), then judges them by the queries it recorded, the time taken and the host's
 * two device lists. A scan sends one query per pass and adds what it hears to the lists, which
 * keep their records from scan to scan until they are cleared. The kind passed to a scan is 0 for
 * receivers, 1 for transmitters and 2 for both; the list functions use the same 0 and 1.
 */
#include <atomic>
#include <set>

#include "tests/net/net_fixture.h"

namespace {

using DiscoveryTest = NetTest;

TEST_F(DiscoveryTest, PassesAndDuration) {
    // A scan makes durationMs / 1000 + 1 passes in whole numbers: 999 gives 1, 1000 gives 2, 3000
    // gives 4. A quiet pass lasts about a second, so the query count also serves as the expected
    // duration.
    struct Case {
        int durationMs;
        size_t queries;
    } const cases[] = {{1000, 2}, {3000, 4}, {999, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationMs);
        // Recorded requests pile up; without this the second case would count 2 + 4 queries.
        sim.core().clearRequests();
        const auto start = Clock::now();
        VaxoScanDevices(2, c.durationMs);
        const double seconds = SecondsSince(start);
        const auto queries = Requests(VAXO_QUERY_CODE);
        ASSERT_EQ(queries.size(), c.queries);
        EXPECT_GE(seconds, static_cast<double>(c.queries) - 0.05);
        EXPECT_LE(seconds, static_cast<double>(c.queries) + 0.5);
        for (const auto& q : queries) {
            EXPECT_FALSE(q.tcp);
            EXPECT_EQ(q.replyPort, 9012);
            // Kind 2 is asked for with zeros throughout, while a query for one kind starts with 01
            // and the kind.
            EXPECT_EQ(ToHex(q.data), "00 00 00 00 00 00 00 00 00 00");
        }
    }
}

TEST_F(DiscoveryTest, FindsEveryDeviceOnceAndSortsTheLists) {
    // Groups out of order so the sort has work to do.
    const uint16_t groups[] = {7, 3, 5, 3, 1};
    // Transmitter numbers run against their groups: device 0 has number 1 and group 7, device 1
    // has number 2 and group 3. Sorted by number, group 7 would come first, so 3 before 7 shows
    // that the group decides.
    const uint8_t ids[] = {1, 2, 9, 4, 4};
    for (int i = 0; i < 5; ++i) {
        vaxosim::Device device = sim.core().device(i);
        device.groupId = groups[i];
        device.deviceId = ids[i];
        sim.core().setDevice(i, device);
    }
    VaxoScanDevices(2, 1000);  // two passes: every device answers twice
    const auto tx = VaxoCopyDeviceList(1);
    const auto rx = VaxoCopyDeviceList(0);
    ASSERT_EQ(tx.size(), 2u);
    ASSERT_EQ(rx.size(), 3u);
    EXPECT_EQ(tx[0].groupId, 3);
    EXPECT_EQ(tx[1].groupId, 7);
    // Receivers by device number, then group: (4,1) (4,3) (9,5).
    EXPECT_EQ(rx[0].deviceId, 4);
    EXPECT_EQ(rx[0].groupId, 1);
    EXPECT_EQ(rx[1].deviceId, 4);
    EXPECT_EQ(rx[1].groupId, 3);
    EXPECT_EQ(rx[2].deviceId, 9);

    // Device 1 has the lower transmitter group, so it must be tx[0]; its MAC, address and name
    // show that sorting moved the whole record.
    const vaxosim::Device first = sim.core().device(1);
    EXPECT_EQ(std::memcmp(tx[0].macAddress, first.mac, 6), 0);
    EXPECT_EQ(std::memcmp(tx[0].deviceIp, first.ip, 4), 0);
    EXPECT_EQ(std::memcmp(tx[0].deviceName, first.name, 32), 0);
}

TEST_F(DiscoveryTest, KindFilterAsksOneKind) {
    struct Case {
        int kind;
        const char* query;
        size_t tx, rx;
    } const cases[] = {{0, "01 00", 0, 3}, {1, "01 01", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The second case expects no receivers, but would still find the 3 that the first one
        // filed.
        VaxoClearDeviceDb(0);
        VaxoClearDeviceDb(1);
        sim.core().clearRequests();
        VaxoScanDevices(c.kind, 0);
        const auto queries = Requests(VAXO_QUERY_CODE);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(ToHex(queries[0].data).substr(0, 5), c.query);
        EXPECT_EQ(VaxoCopyDeviceList(1).size(), c.tx);
        EXPECT_EQ(VaxoCopyDeviceList(0).size(), c.rx);
    }
}

TEST_F(DiscoveryTest, RenamedDeviceIsListedTwiceUntilTheNextClear) {
    VaxoScanDevices(1, 0);
    vaxosim::Device renamed = sim.core().device(0);
    renamed.setName("Renamed Source");
    sim.core().setDevice(0, renamed);
    VaxoScanDevices(1, 0);
    // The MAC is unchanged, yet the new name makes a new record: the 2 old ones stay and the
    // renamed one joins them.
    EXPECT_EQ(VaxoCopyDeviceList(1).size(), 3u);
    VaxoClearDeviceDb(1);
    VaxoScanDevices(1, 0);
    EXPECT_EQ(VaxoCopyDeviceList(1).size(), 2u);
}

TEST_F(DiscoveryTest, AThousandDevicesAnsweringAtOnceAreAllHeard) {
    sim.stop();
    vaxosim::Simulator big;
    big.core().addSampleMatrix(500, 500, kFirstDeviceIp);
    ASSERT_EQ(big.start(), 0);
    VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
    VaxoScanDevices(2, 0);
    big.stop();
    // The lists belong to the host, so they outlive the simulator that filled them.
    EXPECT_EQ(VaxoCopyDeviceList(1).size(), 500u);
    EXPECT_EQ(VaxoCopyDeviceList(0).size(), 500u);
    std::set<std::string> macs;
    // One device filed twice in place of a missing one would still give 500 records, but only 499
    // different MACs.
    for (const auto& r : VaxoCopyDeviceList(0)) macs.insert(ToHex(r.macAddress, 6));
    EXPECT_EQ(macs.size(), 500u);
}

// A frame never spans datagrams: a 20-byte datagram whose header promises a 4096-byte body
// must not swallow the answers after it.
TEST_F(DiscoveryTest, AStrayDatagramCannotBlindAScan) {
    // Sent ahead of the scan, so it is already queued at the reply port when the first pass starts
    // to read.
    SendToHostReplyPort("127.0.0.99",
                        Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 63 23 2A 74 00 FF 10 00 0F"));
    VaxoScanDevices(2, 0);
    EXPECT_EQ(VaxoCopyDeviceList(1).size(), 2u);
    EXPECT_EQ(VaxoCopyDeviceList(0).size(), 3u);
    EXPECT_EQ(trace.Count("Unfinished frame at the end of a 20-byte datagram dropped"), 1);
}

// Traffic that never pauses for a second ends each pass at its limit instead of stretching
// the scan for as long as it goes on.
TEST_F(DiscoveryTest, ForeignTrafficCannotStretchAScan) {
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // Bounded, so a scan that never ends fails the test instead of hanging it.
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (!done && Clock::now() < until) {
            SendToHostReplyPort("127.0.0.98", Hex("01 02 03"));
            // Frames go out about every 500 ms, well inside the second of silence that would end a
            // pass. Sleeping in 10 ms slices lets the thread notice done quickly.
            for (int i = 0; i < 50 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = Clock::now();
    VaxoScanDevices(2, 1000);
    const double seconds = SecondsSince(start);
    done = true;
    trickle.join();
    // A duration of 1000 means two passes; at 3000 ms each they may take 6 s, plus half a second
    // of slack.
    EXPECT_LE(seconds, 2 * VAXO_SCAN_PASS_LIMIT_MS / 1000.0 + 0.5);
    EXPECT_EQ(trace.Count("Scan pass ended after 3000 ms of answers"), 2);
    EXPECT_EQ(VaxoCopyDeviceList(1).size(), 2u);
    EXPECT_EQ(VaxoCopyDeviceList(0).size(), 3u);
}

// A stop request from another thread ends a long scan between two reads; what was found by
// then is kept and sorted.
TEST_F(DiscoveryTest, AStoppedScanEndsPromptlyAndKeepsWhatItFound) {
    for (int i = 0; i < 5; ++i) {
        vaxosim::Device device = sim.core().device(i);
        // Numbers fall as the index rises: transmitter groups 10 and 9, receiver numbers 8, 7 and
        // 6. Lists left in device order would fail the comparisons at the end.
        device.groupId = static_cast<uint16_t>(10 - i);
        device.deviceId = static_cast<uint8_t>(10 - i);
        sim.core().setDevice(i, device);
    }
    tScanControl control;
    Clock::time_point stoppedAt{};
    std::thread stopper([&] {
        // Every device has answered the first query before the stop is asked for.
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until &&
               !(VaxoCopyDeviceList(1).size() == 2 && VaxoCopyDeviceList(0).size() == 3))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stoppedAt = Clock::now();
        VaxoRequestScanStop(&control);
    });
    const auto start = Clock::now();
    // 20000 ms would be 21 passes. The stop comes while the first pass still waits out its
    // silence, so just one query is recorded.
    VaxoScanDevicesControlled(2, 20000, &control);
    const double total = SecondsSince(start);
    stopper.join();
    // stoppedAt is written by the other thread and may be read only after the join.
    EXPECT_LT(SecondsSince(stoppedAt), 1.0);
    EXPECT_LT(total, 5.0);
    EXPECT_EQ(Requests(VAXO_QUERY_CODE).size(), 1u);
    EXPECT_TRUE(trace.Has("Scan stopped on request"));
    const auto tx = VaxoCopyDeviceList(1);
    const auto rx = VaxoCopyDeviceList(0);
    ASSERT_EQ(tx.size(), 2u);
    ASSERT_EQ(rx.size(), 3u);
    EXPECT_LT(tx[0].groupId, tx[1].groupId);
    EXPECT_LT(rx[0].deviceId, rx[1].deviceId);
    EXPECT_LT(rx[1].deviceId, rx[2].deviceId);
}

}  // namespace
