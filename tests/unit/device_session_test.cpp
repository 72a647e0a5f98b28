// The device session against simulated matrices in the same process, without sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/vaxo_device_session.h"
#include "control/vaxo_scan.h"
#include "protocol/vaxo_protocol.h"
#include "tests/sim_core_link.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kHost[4] = {127, 0, 0, 1};
const uint8_t kBroadcast[4] = {127, 255, 255, 255};

// Remembers what the session told, for the test thread to wait on and look at.
class Recorder : public VaxoSessionObserver {
  public:
    void scanStarted(int seconds) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startedSeconds = seconds;
    }
    void recordFound(const tDeviceInfo& record) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_found.push_back(record);
    }
    void scanFinished(const VaxoScanResult& result) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_result = result;
            m_finished = true;
            m_finishedAt = Clock::now();
        }
        m_changed.notify_all();
    }
    void commandDone(const tUpdateCommand& command) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(command);
        }
        m_changed.notify_all();
    }
    bool waitCommands(size_t count, std::chrono::seconds within) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, within, [&] { return m_commands.size() >= count; });
    }
    void operationFailed(const std::string& what) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failures.push_back(what);
        }
        m_changed.notify_all();
    }
    bool waitFinished(std::chrono::seconds within) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, within, [this] { return m_finished; });
    }
    bool waitFailures(size_t count, std::chrono::seconds within) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, within, [&] { return m_failures.size() >= count; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_startedSeconds = -1;
    std::vector<tDeviceInfo> m_found;
    VaxoScanResult m_result;
    bool m_finished = false;
    Clock::time_point m_finishedAt;
    std::vector<std::string> m_failures;
    std::vector<tUpdateCommand> m_commands;
};

// A simulated matrix with a session of its own on it, its host started.
struct Site {
    Site(int tx, int rx, uint8_t thirdOctet) {
        const uint8_t first[4] = {127, 0, thirdOctet, 2};
        core.addSampleMatrix(tx, rx, first);
        // Answers come in no order the lists are sorted by, spread over 300 ms.
        core.setDiscoveryTiming({true, 300, 7});
        auto owned = std::make_unique<SimCoreLink>(core);
        link = owned.get();
        session = std::make_unique<VaxoDeviceSession>(std::move(owned));
        session->addObserver(&recorder);
        session->call([] {
            VaxoNetInit(kHost);
            VaxoSetBroadcastIp(kBroadcast);
        });
    }
    vaxosim::SimCore core;
    SimCoreLink* link = nullptr;
    Recorder recorder;
    std::unique_ptr<VaxoDeviceSession> session;  // last: it ends first
};

// A list as the protocol's array, for the functions that take one.
struct ToArray {
    explicit ToArray(std::vector<tDeviceInfo> records) : copy(std::move(records)) {
        array.pEntries = copy.data();
        array.entryCount = static_cast<int>(copy.size());
    }
    std::vector<tDeviceInfo> copy;
    tDeviceArray array{};
};

std::string MacOf(const tDeviceInfo& record) {
    return std::string(reinterpret_cast<const char*>(record.macAddress), 6);
}

}  // namespace

// Every record reaches the observer once, in the order the answers arrived (not the lists'
// sorted order), and the finished lists hold the same devices.
TEST(DeviceSession, AScanTellsEachRecordOnceInArrivalOrderThenTheLists) {
    Site site(6, 10, 1);
    ASSERT_TRUE(site.session->scan(1));  // two passes: the second hears everyone again
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(site.recorder.m_mutex);
    EXPECT_EQ(site.recorder.m_startedSeconds, 1);
    const std::vector<std::string> delivered = site.link->deliveredMacs();
    std::vector<std::string> firstHeard;
    std::set<std::string> seen;
    for (const std::string& mac : delivered)
        if (seen.insert(mac).second) firstHeard.push_back(mac);
    ASSERT_EQ(firstHeard.size(), 16u);
    std::vector<std::string> found;
    for (const tDeviceInfo& record : site.recorder.m_found) found.push_back(MacOf(record));
    EXPECT_EQ(found, firstHeard);
    // The lists' own order is another: the order told is the answers', not the lists'.
    std::vector<std::string> listed;
    for (const auto* list : {&site.recorder.m_result.tx, &site.recorder.m_result.rx})
        for (const tDeviceInfo& record : *list) listed.push_back(MacOf(record));
    EXPECT_NE(found, listed);
    EXPECT_EQ(site.recorder.m_result.tx.size(), 6u);
    EXPECT_EQ(site.recorder.m_result.rx.size(), 10u);
    EXPECT_FALSE(site.recorder.m_result.stopped);
}

// An Update of the scanned lists sends what the rows changed, by MAC, and tells each command
// with its result; the device takes it.
TEST(DeviceSession, AnUpdateTellsEachCommandAndTheDeviceTakesIt) {
    Site site(1, 2, 1);
    ASSERT_TRUE(site.session->scan(1));
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    std::vector<tListRow> tx = VaxoRowsOf(ToArray(site.recorder.m_result.tx).array);
    std::vector<tListRow> rx = VaxoRowsOf(ToArray(site.recorder.m_result.rx).array);
    ASSERT_EQ(rx.size(), 2u);
    rx[1].group = "42";
    ASSERT_TRUE(site.session->update(tx, rx));
    ASSERT_TRUE(site.recorder.waitCommands(1, std::chrono::seconds(10)));
    site.session->call([] {});  // the Update has ended
    std::lock_guard<std::mutex> lock(site.recorder.m_mutex);
    ASSERT_EQ(site.recorder.m_commands.size(), 1u);
    const tUpdateCommand& c = site.recorder.m_commands[0];
    EXPECT_FALSE(c.tx);
    EXPECT_EQ(c.field, UpdateField::Group);
    EXPECT_EQ(c.value, "42");
    EXPECT_EQ(c.result, 0);
    const int index = site.core.findByMac(site.recorder.m_result.rx[1].macAddress);
    ASSERT_GE(index, 0);
    EXPECT_EQ(site.core.device(index).groupId, 42);
    EXPECT_EQ(site.session->snapshot()->rx->at(1).groupId, 42) << "the snapshot follows";
}

// A stop request ends a 20-second scan within a second, and the session takes the next
// operation.
TEST(DeviceSession, AStopRequestEndsALongScanWithinASecond) {
    Site site(2, 2, 1);
    ASSERT_TRUE(site.session->scan(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = Clock::now();
    site.session->requestStop();
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(5)));
    {
        std::lock_guard<std::mutex> lock(site.recorder.m_mutex);
        EXPECT_LT(site.recorder.m_finishedAt - asked, std::chrono::seconds(1));
        EXPECT_TRUE(site.recorder.m_result.stopped);
    }
    EXPECT_EQ(site.session->call([] { return 7; }), 7);
}

// A stop meant for one scan reaches it even while it still waits behind another operation, and
// stops nothing else: the operation in hand goes on, and the scan ends at once, told stopped.
TEST(DeviceSession, AStopNamingAWaitingScanEndsItWhenItsTurnComes) {
    Site site(2, 2, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool inHandStopped = true;
    ASSERT_TRUE(site.session->submit([&, released] {
        released.wait();
        inHandStopped = site.session->stopRequested();
    }));
    const VaxoDeviceSession::Ticket scan = site.session->scan(20);
    ASSERT_NE(scan, 0u);
    site.session->requestStop(scan);
    const auto asked = Clock::now();
    release.set_value();
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(5)));
    std::lock_guard<std::mutex> lock(site.recorder.m_mutex);
    EXPECT_FALSE(inHandStopped) << "the stop named the scan, not the operation in hand";
    EXPECT_TRUE(site.recorder.m_result.stopped);
    EXPECT_LT(site.recorder.m_finishedAt - asked, std::chrono::seconds(1));
}

// An operation that throws is told to the observers and ends only itself; one run through
// call() throws to its caller instead.
TEST(DeviceSession, AnOperationThatThrowsEndsOnlyItself) {
    Site site(1, 1, 1);
    ASSERT_TRUE(site.session->submit([] { throw std::runtime_error("the plan was empty"); }));
    ASSERT_TRUE(site.recorder.waitFailures(1, std::chrono::seconds(5)));
    EXPECT_EQ(site.recorder.m_failures.front(), "the plan was empty");
    EXPECT_THROW(site.session->call([]() -> int { throw std::logic_error("no device"); }),
                 std::logic_error);
    EXPECT_EQ(site.session->call([] { return VaxoNetIsBound(0); }), 1);
}

// A scan's lists are the snapshot by the time its observers hear it has finished: a front end
// that reads the snapshot then sees that scan's, with its time and a newer version.
TEST(DeviceSession, AScanPublishesItsListsAsTheSnapshotBeforeItIsToldFinished) {
    Site site(2, 3, 1);
    const auto before = site.session->snapshot();
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(before->tx->empty() && before->rx->empty());
    EXPECT_FALSE(before->scannedAt.has_value());

    struct SnapshotOnFinish : VaxoSessionObserver {
        VaxoDeviceSession* session = nullptr;
        std::shared_ptr<const VaxoDeviceSnapshot> seen;
        void scanFinished(const VaxoScanResult&) override { seen = session->snapshot(); }
    } reader;
    reader.session = site.session.get();
    site.session->addObserver(&reader);
    ASSERT_TRUE(site.session->scan(1));
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    site.session->removeObserver(&reader);
    ASSERT_NE(reader.seen, nullptr);
    EXPECT_EQ(reader.seen, site.session->snapshot());
    EXPECT_GT(reader.seen->version, before->version);
    EXPECT_TRUE(reader.seen->scannedAt.has_value());
    std::lock_guard<std::mutex> lock(site.recorder.m_mutex);
    const auto same = [](const std::vector<tDeviceInfo>& a, const std::vector<tDeviceInfo>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(tDeviceInfo)) == 0;
    };
    EXPECT_TRUE(same(*reader.seen->tx, site.recorder.m_result.tx));
    EXPECT_TRUE(same(*reader.seen->rx, site.recorder.m_result.rx));
    EXPECT_TRUE(before->tx->empty()) << "a snapshot once handed out never changes";
}

// A by-MAC change makes a new snapshot: the record changed in a copy of its list, the other list
// shared, the snapshot a reader already holds untouched. A MAC nobody lists changes nothing.
TEST(DeviceSession, AChangeByMacCopiesOnlyTheListItTouches) {
    Site site(2, 3, 1);
    ASSERT_TRUE(site.session->scan(1));
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    const auto scanned = site.session->snapshot();
    ASSERT_EQ(scanned->rx->size(), 3u);
    const tDeviceInfo target = (*scanned->rx)[1];

    const bool changed = site.session->call([&] {
        return site.session->changeDevice(target.macAddress,
                                          [](tDeviceInfo& d) { d.groupId = 4321; });
    });
    EXPECT_TRUE(changed);
    const auto after = site.session->snapshot();
    EXPECT_EQ(after->version, scanned->version + 1);
    EXPECT_EQ((*after->rx)[1].groupId, 4321);
    EXPECT_EQ((*scanned->rx)[1].groupId, target.groupId);
    EXPECT_EQ(after->tx, scanned->tx) << "the list without the MAC is shared, not copied";
    EXPECT_NE(after->rx, scanned->rx);
    EXPECT_EQ(after->scannedAt, scanned->scannedAt);
    for (size_t i : {size_t{0}, size_t{2}})
        EXPECT_EQ(std::memcmp(&(*after->rx)[i], &(*scanned->rx)[i], sizeof(tDeviceInfo)), 0);

    const uint8_t nobody[6] = {0xDE, 0xAD, 0, 0, 0, 1};
    EXPECT_FALSE(site.session->call(
        [&] { return site.session->changeDevice(nobody, [](tDeviceInfo& d) { d.groupId = 1; }); }));
    EXPECT_EQ(site.session->snapshot(), after);
}

// Readers on other threads while the worker changes a record again and again: every snapshot
// they take is whole (the two fields each change sets together agree) and none is older than
// one taken before it.
TEST(DeviceSession, ReadersNeverSeeAHalfMadeSnapshot) {
    Site site(1, 2, 1);
    ASSERT_TRUE(site.session->scan(1));
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    const tDeviceInfo target = (*site.session->snapshot()->rx)[0];
    constexpr int kChanges = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, backwards{0};
    site.session->call([&] {
        site.session->changeDevice(target.macAddress, [](tDeviceInfo& d) {
            d.groupId = 0;
            d.deviceId = 0;
        });
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            uint64_t last = 0;
            while (!done) {
                const auto s = site.session->snapshot();
                if (s->version < last) ++backwards;
                last = s->version;
                const tDeviceInfo& d = (*s->rx)[0];
                if (d.groupId != d.deviceId) ++torn;
            }
        });
    for (int i = 1; i <= kChanges; ++i)
        EXPECT_TRUE(site.session->submit([&, i] {
            site.session->changeDevice(target.macAddress, [i](tDeviceInfo& d) {
                d.groupId = static_cast<uint16_t>(i);
                d.deviceId = static_cast<uint16_t>(i);
            });
        }));
    const uint16_t last =
        site.session->call([&] { return (*site.session->snapshot()->rx)[0].groupId; });
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(last, kChanges);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
}

// Two sessions in one process, each on its own matrix, scanning at once: each lists its own
// devices only, and the process's own state has none.
TEST(DeviceSession, TwoSessionsScanTheirOwnMatricesAtOnce) {
    Site small(2, 3, 1);
    Site large(5, 9, 2);
    ASSERT_TRUE(small.session->scan(1));
    ASSERT_TRUE(large.session->scan(1));
    ASSERT_TRUE(small.recorder.waitFinished(std::chrono::seconds(10)));
    ASSERT_TRUE(large.recorder.waitFinished(std::chrono::seconds(10)));
    EXPECT_EQ(small.recorder.m_result.tx.size() + small.recorder.m_result.rx.size(), 5u);
    EXPECT_EQ(large.recorder.m_result.tx.size() + large.recorder.m_result.rx.size(), 14u);
    EXPECT_TRUE(VaxoCopyDeviceList(1).empty());
    EXPECT_TRUE(VaxoCopyDeviceList(0).empty());
}

// The one by-MAC sequence: fields go in their order, each with its result and cause; a refused
// one ends the run when asked, and a dry run sends nothing.
TEST(DeviceSession, FieldsByMacGoInOrderAndAFailureEndsTheRunWhenAsked) {
    Site site(2, 1, 1);
    ASSERT_TRUE(site.session->scan(1));
    ASSERT_TRUE(site.recorder.waitFinished(std::chrono::seconds(10)));
    const tDeviceInfo tx = site.recorder.m_result.tx.at(0);
    const int index = site.core.findByMac(tx.macAddress);
    ASSERT_GE(index, 0);
    const uint8_t nobody[6] = {0x02, 0, 0, 0, 0, 0x99};
    std::vector<tUpdateCommand> commands = {
        VaxoFieldCommand(true, tx.macAddress, UpdateField::Name, "Stage left"),
        VaxoFieldCommand(false, nobody, UpdateField::Group, "9"),
        VaxoFieldCommand(true, tx.macAddress, UpdateField::Id, "300")};
    EXPECT_EQ(commands[2].value, "44") << "the wire takes the ID's low byte";

    std::vector<tUpdateCommand> dry = commands;
    tApplyOptions dryRun;
    dryRun.dryRun = true;
    EXPECT_EQ(site.session->call([&] { return VaxoApplyCommands(dry, dryRun); }), 3u);
    for (const tUpdateCommand& c : dry) EXPECT_EQ(c.result, 1);
    EXPECT_STRNE(reinterpret_cast<const char*>(site.core.device(index).name), "Stage left");

    std::vector<std::string> order;
    tApplyOptions options;
    options.stopAtFailure = true;
    options.before = [&](const tUpdateCommand& c) {
        order.push_back(VaxoUpdateFieldName(c.field));
    };
    EXPECT_EQ(site.session->call([&] { return VaxoApplyCommands(commands, options); }), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"name", "group"}));
    EXPECT_EQ(commands[0].result, 0);
    EXPECT_LT(commands[1].result, 0);
    EXPECT_FALSE(commands[1].cause.empty());
    EXPECT_STREQ(reinterpret_cast<const char*>(site.core.device(index).name), "Stage left");
    EXPECT_EQ(site.core.device(index).deviceId, tx.deviceId) << "not sent after the failure";
}

// An upload on the session tells each accepted chunk, the device's states and its outcome, in
// that order; the session's stop ends one in hand.
TEST(DeviceSession, AnUploadTellsItsProgressAndTheSessionsStopEndsIt) {
    struct Uploads : VaxoSessionObserver {
        void uploadProgress(int32_t accepted, int32_t state) override {
            std::lock_guard<std::mutex> lock(mutex);
            told.emplace_back(accepted, state);
        }
        std::mutex mutex;
        std::vector<std::pair<int32_t, int32_t>> told;
    } uploads;
    Site site(0, 1, 1);
    site.core.setUpgradeMs(0, 300);
    site.session->addObserver(&uploads);
    const std::vector<uint8_t> image(2 * VAXO_UPGRADE_CHUNK + 100, 0x5A);
    const uint8_t* ip = site.core.device(0).ip;
    tUpgradeProgress progress;
    EXPECT_EQ(site.session->call([&] {
        return site.session->upgrade(ip, FirmwareImage::Rx, image.data(),
                                     static_cast<int32_t>(image.size()), &progress);
    }),
              0);
    {
        std::lock_guard<std::mutex> lock(uploads.mutex);
        ASSERT_GE(uploads.told.size(), 4u);
        const std::vector<std::pair<int32_t, int32_t>> chunks(uploads.told.begin(),
                                                              uploads.told.begin() + 3);
        EXPECT_EQ(chunks, (std::vector<std::pair<int32_t, int32_t>>{
                              {VAXO_UPGRADE_CHUNK, VAXO_UPGRADE_UPLOADING},
                              {2 * VAXO_UPGRADE_CHUNK, VAXO_UPGRADE_UPLOADING},
                              {static_cast<int32_t>(image.size()), VAXO_UPGRADE_UPLOADING}}));
        EXPECT_EQ(uploads.told.back().second, VAXO_UPGRADE_SUCCESS);
        for (size_t i = 3; i + 1 < uploads.told.size(); ++i)
            EXPECT_EQ(uploads.told[i].second, VAXO_UPGRADE_UPGRADING);
    }

    // Stopped while the device upgrades: the outcome is the stop, within about a second.
    site.core.setUpgradeMs(0, 20000);
    tUpgradeProgress second;
    std::future<int> upload = std::async(std::launch::async, [&] {
        return site.session->call([&] {
            return site.session->upgrade(ip, FirmwareImage::Rx, image.data(),
                                         static_cast<int32_t>(image.size()), &second);
        });
    });
    while (second.state.load() != VAXO_UPGRADE_UPGRADING)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto asked = Clock::now();
    site.session->requestStop();
    EXPECT_EQ(upload.get(), -1);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(second.state.load(), VAXO_UPGRADE_STOPPED);
    site.session->removeObserver(&uploads);
}
