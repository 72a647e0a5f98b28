#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/internal/vaxo_device_sort.h"
#include "tests/trace_capture.h"
#include "tests/unit/db_helpers.h"

namespace {

// The two addresses differ only in the last byte, so a lookup that compared fewer than all six
// would mix the devices up.
const uint8_t kMacA[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const uint8_t kMacB[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const uint8_t kIp20[4] = {192, 168, 1, 20};
const uint8_t kIp21[4] = {192, 168, 1, 21};

class DeviceDb : public ::testing::Test {
  protected:
    void SetUp() override {
        VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
        VaxoClearDeviceDb(1);
        VaxoClearDeviceDb(0);
    }
    void TearDown() override {
        // The lists are cleared while the discarding sink is still in place; the sink is reset
        // last.
        VaxoClearDeviceDb(1);
        VaxoClearDeviceDb(0);
        VaxoSetTraceSink(nullptr, nullptr);
    }
    static std::vector<tDeviceInfo> Copy(int isTx) {
        // An empty list sets the count to 0 and leaves the pointer alone, so the null start gives
        // an empty range below. The -1 makes sure that the 0 comes from the call.
        tDeviceArray array{nullptr, -1};
        VaxoGetDeviceArray(isTx, &array);
        // The records are copied into the vector before the array is freed, so callers own nothing
        // that needs releasing.
        std::vector<tDeviceInfo> out(array.pEntries, array.pEntries + array.entryCount);
        VaxoFreeDeviceArray(&array);
        return out;
    }
};

TEST_F(DeviceDb, AnswerIsDecodedIntoTheRecord) {
    // The values show up a wrong byte order: 300 is 0x012C, and read low byte first it would come
    // out as 11265.
    ASSERT_EQ(AddAnswer(AnswerData("Lobby Camera", kIp20, 300, 1, kMacA, 7, 0xBEEF)), 0);
    const auto tx = Copy(1);
    ASSERT_EQ(tx.size(), 1u);
    const tDeviceInfo& r = tx[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(r.deviceName), "Lobby Camera");
    EXPECT_EQ(ToHex(r.deviceIp, 4), "C0 A8 01 14");
    EXPECT_EQ(r.infoWord, 0xBEEF);
    EXPECT_EQ(r.groupId, 300);
    EXPECT_EQ(r.deviceType, 1);
    EXPECT_EQ(ToHex(r.infoBytes, 3), "A1 A2 A3");
    EXPECT_EQ(ToHex(r.macAddress, 6), "00 1A 2B 3C 4D 5E");
    EXPECT_EQ(r.deviceId, 7);
    EXPECT_TRUE(Copy(0).empty());
}

TEST_F(DeviceDb, DuplicatesRenamesAndForeignTypes) {
    // AddAnswer gives 0 for a record that was filed, 1 for one already listed and -1 for one
    // refused. Only a fully identical record counts as listed, so the same MAC under a new name is
    // filed beside the old entry.
    EXPECT_EQ(AddAnswer(AnswerData("Stage Display", kIp20, 2, 0, kMacA, 1)), 0);
    EXPECT_EQ(AddAnswer(AnswerData("Stage Display", kIp20, 2, 0, kMacA, 1)), 1)
        << "identical answer";
    EXPECT_EQ(AddAnswer(AnswerData("Stage Left", kIp20, 2, 0, kMacA, 1)), 0)
        << "renamed: listed again";
    EXPECT_EQ(AddAnswer(AnswerData("Odd", kIp21, 2, 2, kMacB, 1)), -1) << "type 2";
    Bytes shortAnswer = AnswerData("Short", kIp21, 2, 0, kMacB, 1);
    // Dropping one byte cuts off the device id, the last field of the 51-byte record.
    shortAnswer.resize(50);
    EXPECT_EQ(AddAnswer(shortAnswer), -1) << "50 data bytes";
    Bytes longAnswer = AnswerData("Long", kIp21, 2, 0, kMacB, 1);
    longAnswer.resize(60, 0xEE);
    EXPECT_EQ(AddAnswer(longAnswer), 0) << "extra bytes are ignored";
    // The three are both "Stage" entries and "Long"; the refused and repeated answers left nothing
    // behind.
    EXPECT_EQ(Copy(0).size(), 3u);
    EXPECT_TRUE(Copy(1).empty());
}

TEST_F(DeviceDb, ListsGrowBySixteen) {
    EXPECT_EQ(VaxoGetDeviceDbCapacity(0), 0);
    for (int i = 0; i < 17; ++i) {
        // Each record needs its own MAC, or the second answer would already be a duplicate and the
        // list would stop at one.
        const uint8_t mac[6] = {0, 0, 0, 0, 0, static_cast<uint8_t>(i)};
        ASSERT_EQ(AddAnswer(AnswerData("Rx", kIp20, 1, 0, mac, 1)), 0);
        // The first record brings room for 16, the sixteenth (i = 15) still fits, and the
        // seventeenth takes the capacity to 32.
        EXPECT_EQ(VaxoGetDeviceDbCapacity(0), i < 16 ? 16 : 32) << "after record " << i + 1;
    }
    VaxoClearDeviceDb(0);
    EXPECT_EQ(VaxoGetDeviceDbCapacity(0), 0);
    EXPECT_TRUE(Copy(0).empty());
}

TEST_F(DeviceDb, CopiesAreSnapshotsAndEmptyListsAllocateNothing) {
    tDeviceArray array{};
    tDeviceInfo sentinel;
    // The pointer and the count of 5 are stale on purpose: the call must overwrite the count but
    // not touch the pointer, so a caller may not take a non-null pointer as a sign of records.
    array.pEntries = &sentinel;
    array.entryCount = 5;
    VaxoGetDeviceArray(1, &array);
    EXPECT_EQ(array.entryCount, 0);
    EXPECT_EQ(array.pEntries, &sentinel) << "left as the caller set it";
    VaxoGetDeviceArray(1, nullptr);

    AddAnswer(AnswerData("Tx", kIp20, 4, 1, kMacA, 1));
    tDeviceArray copy{};
    VaxoGetDeviceArray(1, &copy);
    ASSERT_EQ(copy.entryCount, 1);
    tDeviceInfo changed = copy.pEntries[0];
    changed.groupId = 9;
    VaxoUpdateDeviceInfo(1, 0, &changed);
    EXPECT_EQ(copy.pEntries[0].groupId, 4) << "a copy does not follow updates";
    EXPECT_EQ(Copy(1)[0].groupId, 9);
    VaxoFreeDeviceArray(&copy);
    EXPECT_EQ(copy.pEntries, nullptr);
    EXPECT_EQ(copy.entryCount, 0);
    // Freeing twice is allowed because the first call reset both the pointer and the count.
    VaxoFreeDeviceArray(&copy);
}

TEST_F(DeviceDb, UpdateIgnoresBadIndexesAndNullRecords) {
    AddAnswer(AnswerData("Tx", kIp20, 4, 1, kMacA, 1));
    tDeviceInfo other = Copy(1)[0];
    other.groupId = 77;
    // The list holds one record, so index 1 is the first one past the end.
    for (int index : {-1, 1, 100}) VaxoUpdateDeviceInfo(1, index, &other);
    VaxoUpdateDeviceInfo(1, 0, nullptr);
    // The receiver list is empty, so even index 0 is out of range here, and an update never
    // appends.
    VaxoUpdateDeviceInfo(0, 0, &other);
    ASSERT_EQ(Copy(1).size(), 1u);
    EXPECT_EQ(Copy(1)[0].groupId, 4);
    EXPECT_TRUE(Copy(0).empty());
}

// The duplicate check follows updates: the updated record is what a repeated answer is
// compared with, and the record it replaced may be filed again.
TEST_F(DeviceDb, DuplicateCheckFollowsUpdates) {
    ASSERT_EQ(AddAnswer(AnswerData("Tx", kIp20, 4, 1, kMacA, 1)), 0);
    tDeviceInfo changed = Copy(1)[0];
    changed.groupId = 9;
    VaxoUpdateDeviceInfo(1, 0, &changed);
    EXPECT_EQ(AddAnswer(AnswerData("Tx", kIp20, 9, 1, kMacA, 1)), 1);
    // Group 4 was overwritten by group 9, so this answer matches nothing any more and becomes a
    // second record with the same MAC.
    EXPECT_EQ(AddAnswer(AnswerData("Tx", kIp20, 4, 1, kMacA, 1)), 0);
    EXPECT_EQ(Copy(1).size(), 2u);
}

// A flood of distinct fake answers cannot grow a list without bound.
TEST_F(DeviceDb, ListsStopAtTheirCap) {
    TraceCapture trace;
    for (int i = 0; i <= VAXO_DB_MAX_RECORDS + 10; ++i) {
        const uint8_t mac[6] = {0x02,
                                0,
                                0,
                                static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i)};
        const int expected = i < VAXO_DB_MAX_RECORDS ? 0 : -1;
        if (AddAnswer(AnswerData("Fake", kIp20, 1, 0, mac, 1)) != expected) {
            ADD_FAILURE() << "answer " << i;
            break;
        }
    }
    EXPECT_EQ(Copy(0).size(), static_cast<size_t>(VAXO_DB_MAX_RECORDS));
    EXPECT_EQ(trace.Count("Receiver list full (65536 records): further answers dropped\n"), 1);
    // A listed device still counts as listed, and the other list is not affected.
    const uint8_t first[6] = {0x02, 0, 0, 0, 0, 0};
    EXPECT_EQ(AddAnswer(AnswerData("Fake", kIp20, 1, 0, first, 1)), 1);
    EXPECT_EQ(AddAnswer(AnswerData("Tx", kIp20, 4, 1, kMacA, 1)), 0);
    VaxoClearDeviceDb(0);
    EXPECT_EQ(AddAnswer(AnswerData("Fake", kIp20, 1, 0, first, 1)), 0);
}

// Whose answers a by-MAC exchange takes: the scanned address, or anyone while the device may
// have moved (until a scan files it again) or while no scan has listed it.
TEST_F(DeviceDb, ReplySourceFollowsScansAndAddressChanges) {
    uint8_t ip[4] = {};
    EXPECT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_UNKNOWN);
    AddAnswer(AnswerData("Rx", kIp20, 4, 0, kMacA, 1));
    AddAnswer(AnswerData("Tx", kIp21, 4, 1, kMacB, 1));
    ASSERT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(std::memcmp(ip, kIp20, 4), 0);
    ASSERT_EQ(VaxoGetReplySource(kMacB, ip), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(std::memcmp(ip, kIp21, 4), 0);

    VaxoMarkAddressUnsettled(kMacA);
    // This address belongs to the second device, which is found through its listed record; the
    // mark then sticks to its MAC.
    VaxoMarkAddressUnsettledByIp(kIp21);
    EXPECT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_UNSETTLED);
    EXPECT_EQ(VaxoGetReplySource(kMacB, ip), VAXO_SOURCE_UNSETTLED);
    // A repeated answer files nothing new; a scan that files the device again settles it.
    AddAnswer(AnswerData("Rx", kIp20, 4, 0, kMacA, 1));
    EXPECT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_UNSETTLED);
    VaxoClearDeviceDb(0);
    // Clearing the list does not lift the mark; only filing the device again does.
    EXPECT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_UNSETTLED);
    // The device comes back at a new address, and that new address is what the lookup must now
    // return. The other device shares it but keeps its own mark.
    AddAnswer(AnswerData("Rx", kIp21, 4, 0, kMacA, 1));
    ASSERT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(std::memcmp(ip, kIp21, 4), 0);
    EXPECT_EQ(VaxoGetReplySource(kMacB, ip), VAXO_SOURCE_UNSETTLED);
    // The list has to be emptied first, since an identical answer would count as a duplicate and
    // settle nothing. Filing it again also leaves no mark behind, which the fixture's clearing
    // would not remove.
    VaxoClearDeviceDb(1);
    AddAnswer(AnswerData("Tx", kIp21, 4, 1, kMacB, 1));
    EXPECT_EQ(VaxoGetReplySource(kMacB, ip), VAXO_SOURCE_KNOWN);
}

// One MAC heard from a second sender is a conflict, not a second device: the first record
// stays, the conflict names both senders (a third joins), and clearing the list ends it.
TEST_F(DeviceDb, AMacFromASecondSenderIsAConflict) {
    const uint8_t kIp50[4] = {192, 168, 1, 50};
    const uint8_t kIp51[4] = {192, 168, 1, 51};
    auto from = [](Bytes data, const uint8_t source[4]) {
        tRecvCommandSet response{};
        response.code = VAXO_ANSWER_CODE;
        response.data = data.data();
        response.length = static_cast<int32_t>(data.size());
        return VaxoAddDeviceInfoFrom(&response, source);
    };
    // The record reports .20 but came from .21: the sender is what counts.
    EXPECT_EQ(from(AnswerData("Rx", kIp20, 4, 0, kMacA, 1), kIp21), 0);
    uint8_t ip[4] = {};
    ASSERT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(std::memcmp(ip, kIp21, 4), 0);
    // The same sender with a new name: two records, as before.
    EXPECT_EQ(from(AnswerData("Rx renamed", kIp20, 4, 0, kMacA, 1), kIp21), 0);
    EXPECT_EQ(Copy(0).size(), 2u);
    // Other senders, whatever they report and in whichever list: conflicts, filed once each.
    EXPECT_EQ(from(AnswerData("Rx", kIp20, 9, 0, kMacA, 1), kIp50), VAXO_ADD_CONFLICT);
    EXPECT_EQ(from(AnswerData("Rx", kIp20, 9, 0, kMacA, 1), kIp50), VAXO_ADD_CONFLICT);
    EXPECT_EQ(from(AnswerData("Tx", kIp51, 9, 1, kMacA, 1), kIp51), VAXO_ADD_CONFLICT);
    EXPECT_EQ(Copy(0).size(), 2u);
    EXPECT_TRUE(Copy(1).empty());
    tMacConflict conflicts[4];
    ASSERT_EQ(VaxoGetMacConflicts(conflicts, 4), 2);
    EXPECT_EQ(std::memcmp(conflicts[0].keptSource, kIp21, 4), 0);
    EXPECT_EQ(std::memcmp(conflicts[0].otherSource, kIp50, 4), 0);
    EXPECT_EQ(std::memcmp(conflicts[1].otherSource, kIp51, 4), 0);
    EXPECT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_CONFLICT);
    EXPECT_EQ(VaxoGetReplySource(kMacB, ip), VAXO_SOURCE_UNKNOWN);
    EXPECT_EQ(VaxoMacConflictText(kMacA),
              "two devices answer as 001A2B3C4D5E (from 192.168.1.21 and 192.168.1.50): nothing "
              "is sent to it until a scan hears only one");
    EXPECT_EQ(VaxoMacConflictText(kMacB), "");

    // The transmitter list's clearing leaves the receivers' conflict; theirs ends it.
    VaxoClearDeviceDb(1);
    EXPECT_EQ(VaxoGetMacConflicts(nullptr, 0), 2);
    VaxoClearDeviceDb(0);
    EXPECT_EQ(VaxoGetMacConflicts(nullptr, 0), 0);
    EXPECT_EQ(from(AnswerData("Rx", kIp20, 4, 0, kMacA, 1), kIp50), 0);
    ASSERT_EQ(VaxoGetReplySource(kMacA, ip), VAXO_SOURCE_KNOWN);
    EXPECT_EQ(std::memcmp(ip, kIp50, 4), 0);
}

// The ordering procedure exactly as the devices list is defined to be ordered: selection
// with a restart after every swap.
void SortWithRestart(std::vector<tDeviceInfo>& a) {
    // The kind of `cur`, the record in the slot being filled, picks the key: group then address
    // for a transmitter, device id then group then address otherwise. The key therefore depends on
    // the argument order when the two kinds differ.
    auto before = [](const tDeviceInfo& x, const tDeviceInfo& cur) {
        if (cur.deviceType == 1) {
            if (x.groupId != cur.groupId) return x.groupId < cur.groupId;
            return std::memcmp(x.deviceIp, cur.deviceIp, 4) < 0;
        }
        if (x.deviceId != cur.deviceId) return x.deviceId < cur.deviceId;
        if (x.groupId != cur.groupId) return x.groupId < cur.groupId;
        return std::memcmp(x.deviceIp, cur.deviceIp, 4) < 0;
    };
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        size_t j = i + 1;
        while (j < n) {
            // Only a record that comes strictly before is swapped in, so ties stay put at this
            // step. A swap can still carry a record past its equals, which is why the result is
            // not stable.
            if (before(a[j], a[i])) {
                std::swap(a[i], a[j]);
                j = i + 1;
            } else {
                ++j;
            }
        }
    }
}

std::vector<tDeviceInfo> Sorted(std::vector<tDeviceInfo> list) {
    // The array only borrows the vector's storage, so the sort works in place on the by-value copy
    // and the array must not be freed.
    tDeviceArray array{list.data(), static_cast<int32_t>(list.size())};
    VaxoSortDeviceArray(&array);
    return list;
}

TEST(DeviceSort, WorkedExamples) {
    auto tx = Sorted({Record(1, 3, 0, {10, 0, 0, 1}), Record(1, 1, 0, {10, 0, 0, 9}),
                      Record(1, 1, 0, {10, 0, 0, 5})});
    EXPECT_EQ(tx[0].groupId, 1);
    EXPECT_EQ(tx[0].deviceIp[3], 5);
    EXPECT_EQ(tx[1].groupId, 1);
    EXPECT_EQ(tx[1].deviceIp[3], 9);
    EXPECT_EQ(tx[2].groupId, 3);

    auto rx = Sorted({Record(0, 5, 2, {10, 0, 0, 1}), Record(0, 9, 1, {10, 0, 0, 2}),
                      Record(0, 4, 2, {10, 0, 0, 3})});
    // For receivers the device id outranks the group: id 1 leads in spite of group 9, then the two
    // with id 2 follow by group, 4 before 5.
    EXPECT_EQ(rx[0].deviceId, 1);
    EXPECT_EQ(rx[1].deviceId, 2);
    EXPECT_EQ(rx[1].groupId, 4);
    EXPECT_EQ(rx[2].deviceId, 2);
    EXPECT_EQ(rx[2].groupId, 5);

    // Addresses compare octet by octet, first octet first.
    auto byIp = Sorted({Record(1, 1, 0, {10, 0, 1, 0}), Record(1, 1, 0, {9, 255, 255, 255})});
    EXPECT_EQ(byIp[0].deviceIp[0], 9);

    // Not a stable sort: of two records with one key (2a, 2b), the later one ends up first.
    auto tied = Sorted({Record(1, 2, 0, {10, 0, 0, 2}, 'a'), Record(1, 1, 0, {10, 0, 0, 1}),
                        Record(1, 2, 0, {10, 0, 0, 2}, 'b'), Record(1, 0, 0, {10, 0, 0, 0})});
    // From 2a, 1, 2b, 0 the first slot swaps in 1 and then 0, giving 0, 2a, 2b, 1. The second slot
    // then swaps 2a with 1, which puts 2a behind 2b.
    EXPECT_EQ(tied[0].groupId, 0);
    EXPECT_EQ(tied[1].groupId, 1);
    EXPECT_EQ(tied[2].macAddress[5], 'b');
    EXPECT_EQ(tied[3].macAddress[5], 'a');
}

// `n` records of `kind` (0 receivers, 1 transmitters, 2 both at random) in random order, all
// different. Without ties every key is distinct; with ties addresses repeat and the last
// record takes an earlier one's key, so at least two records share one.
std::vector<tDeviceInfo> RandomRecords(std::mt19937& random, int kind, int n, bool ties) {
    std::vector<uint32_t> addresses(static_cast<size_t>(n));
    // With ties and n = 300 the addresses come from just 76 values (300 / 4 + 1); without ties
    // each index is used once, and the shuffle below hides that order.
    for (int i = 0; i < n; ++i)
        addresses[static_cast<size_t>(i)] =
            ties ? static_cast<uint32_t>(random() % static_cast<uint32_t>(n / 4 + 1))
                 : static_cast<uint32_t>(i);
    std::shuffle(addresses.begin(), addresses.end(), random);
    std::vector<tDeviceInfo> list;
    for (int i = 0; i < n; ++i) {
        const uint32_t ip = addresses[static_cast<size_t>(i)];
        const uint8_t type = static_cast<uint8_t>(kind == 2 ? random() % 2 : kind);
        tDeviceInfo r =
            Record(type, static_cast<uint16_t>(random() % 50), static_cast<uint16_t>(random() % 20),
                   {10, static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
                    static_cast<uint8_t>(ip)});
        // The index goes into MAC bytes, which no key looks at, so records with equal keys still
        // differ and a wrong order among them shows.
        r.macAddress[3] = static_cast<uint8_t>(i >> 8);
        r.macAddress[4] = static_cast<uint8_t>(i);
        list.push_back(r);
    }
    // With a single record the modulus below would be zero. Drawing from n - 1 keeps the last
    // record from being picked as its own model.
    if (ties && n > 1) {
        const tDeviceInfo& earlier = list[random() % static_cast<size_t>(n - 1)];
        tDeviceInfo& last = list.back();
        // Type, group, id and address together cover the keys of both kinds, so the tie holds
        // whichever kind was picked.
        last.deviceType = earlier.deviceType;
        last.groupId = earlier.groupId;
        last.deviceId = earlier.deviceId;
        std::memcpy(last.deviceIp, earlier.deviceIp, 4);
    }
    return list;
}

bool SameRecords(const std::vector<tDeviceInfo>& a, const std::vector<tDeviceInfo>& b) {
    // The sizes are compared first, so memcmp never reads past the shorter list.
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), sizeof(tDeviceInfo) * a.size()) == 0;
}

TEST(DeviceSort, SameOrderAsSelectionWithRestartIncludingEqualKeys) {
    // A fixed seed gives the same numbers on each run, so a failing round can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 200; ++round) {
        // Rounds alternate between receivers and transmitters, 100 of each.
        const uint8_t type = static_cast<uint8_t>(round % 2);
        const int n = 1 + static_cast<int>(random() % 40);
        std::vector<tDeviceInfo> list;
        for (int i = 0; i < n; ++i) {
            // Few distinct keys, so many records tie and only the procedure decides their order.
            list.push_back(Record(
                type, static_cast<uint16_t>(random() % 3), static_cast<uint16_t>(random() % 3),
                {10, 0, 0, static_cast<uint8_t>(random() % 3)}, static_cast<uint8_t>(i)));
        }
        std::vector<tDeviceInfo> expected = list;
        SortWithRestart(expected);
        const std::vector<tDeviceInfo> actual = Sorted(list);
        ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), sizeof(tDeviceInfo) * list.size()))
            << "round " << round;
    }
}

// VaxoSortDevicesByKey either orders the list and returns 0, or returns -1 and leaves it untouched
// when keys are shared or both kinds are present. VaxoSortDeviceArray must match the selection
// order in both cases.
TEST(DeviceSort, FastSortGivesTheSelectionOrderAndLeavesSharedKeysToIt) {
    std::mt19937 random(14);
    struct Case {
        int kind;
        int n;
        bool ties;
        bool fast;  // the key sort alone may order it
    };
    const Case cases[] = {
        {1, 2, false, true},    {0, 300, false, true},  {1, 300, true, false},
        {0, 300, true, false},  {2, 300, false, false}, {1, 3000, false, true},
        {0, 3000, false, true}, {1, 3000, true, false}, {0, 3000, true, false},
    };
    // The generator is shared by all cases, so adding or reordering cases changes the records the
    // later ones get.
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.n) +
                     (c.ties ? " records with shared keys" : " records"));
        const std::vector<tDeviceInfo> list = RandomRecords(random, c.kind, c.n, c.ties);
        // The procedure as written restarts its scan after every swap, which costs about n^3 / 8
        // steps on random records: above a few hundred, the swap-in-one-pass form stands in,
        // held against it here at the smaller sizes. (On a list of both kinds the restarting
        // form need not end: two records can each come before the other by its own key.)
        std::vector<tDeviceInfo> expected = list;
        VaxoSortDevicesBySelection(expected.data(), c.n);
        if (c.n <= 300 && c.kind != 2) {
            std::vector<tDeviceInfo> restarted = list;
            SortWithRestart(restarted);
            ASSERT_TRUE(SameRecords(expected, restarted));
        }

        std::vector<tDeviceInfo> byKey = list;
        ASSERT_EQ(VaxoSortDevicesByKey(byKey.data(), c.n), c.fast ? 0 : -1);
        // After a refusal the list must equal the input byte for byte, because the selection order
        // depends on where the records started.
        EXPECT_TRUE(SameRecords(byKey, c.fast ? expected : list));
        EXPECT_TRUE(SameRecords(Sorted(list), expected));
    }
}

TEST_F(DeviceDb, DuplicateCheckKeepsWhatALinearSearchKeeps) {
    // Answers drawn from few devices, each answering under a few names: many are identical,
    // many differ from an earlier one in a single byte.
    std::mt19937 random(2024);
    // A plain model of the two lists, indexed by device type, that finds duplicates by scanning
    // every record.
    std::vector<tDeviceInfo> expected[2];
    for (int i = 0; i < 3000; ++i) {
        // 400 devices under 3 names make at most 1200 different answers, so at least 1800 of the
        // 3000 must be recognised as repeats.
        const int device = static_cast<int>(random() % 400);
        const uint8_t mac[6] = {
            0, 0x1A, 0, 0, static_cast<uint8_t>(device >> 8), static_cast<uint8_t>(device)};
        const uint8_t ip[4] = {10, 1, static_cast<uint8_t>(device >> 8),
                               static_cast<uint8_t>(device)};
        const Bytes answer = AnswerData(
            "Device " + std::to_string(random() % 3), ip, static_cast<uint16_t>(device % 7),
            static_cast<uint8_t>(device % 2), mac, static_cast<uint8_t>(device % 5));
        tDeviceInfo record;
        ASSERT_EQ(VaxoDecodeDeviceInfo(answer.data(), static_cast<int>(answer.size()), &record), 0);
        std::vector<tDeviceInfo>& list = expected[record.deviceType];
        const bool listed = std::any_of(list.begin(), list.end(), [&](const tDeviceInfo& r) {
            return std::memcmp(&r, &record, sizeof r) == 0;
        });
        if (!listed) list.push_back(record);
        EXPECT_EQ(AddAnswer(answer), listed ? 1 : 0);
    }
    // Comparing whole lists also pins the order: records stay in the order in which they were
    // first filed.
    EXPECT_TRUE(SameRecords(Copy(0), expected[0]));
    EXPECT_TRUE(SameRecords(Copy(1), expected[1]));
}

TEST_F(DeviceDb, CopiesAndUpdatesRunUnderTheLockWhileAnswersArrive) {
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int i = 0; i < 2000; ++i) {
            const uint8_t mac[6] = {
                0, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
            // The type alternates with i, so each list ends with 1000 records, and the differing
            // MACs keep any answer from being a duplicate.
            AddAnswer(AnswerData("Rx", kIp20, static_cast<uint16_t>(i), static_cast<uint8_t>(i % 2),
                                 mac, 1));
        }
        done = true;
    });
    int copies = 0;
    // The second condition makes sure of at least one pass even if the adding thread finishes
    // before this loop starts.
    while (!done || copies == 0) {
        for (int isTx : {0, 1}) {
            tDeviceArray copy{};
            VaxoGetDeviceArray(isTx, &copy);
            for (int i = 0; i < copy.entryCount; ++i) EXPECT_EQ(copy.pEntries[i].deviceType, isTx);
            // The last record is written back unchanged. The lists only grow meanwhile, so its
            // index still names the same record, and neither the counts nor the duplicate check is
            // disturbed.
            if (copy.entryCount > 0)
                VaxoUpdateDeviceInfo(isTx, copy.entryCount - 1,
                                     &copy.pEntries[copy.entryCount - 1]);
            VaxoFreeDeviceArray(&copy);
        }
        ++copies;
    }
    // The thread uses `done` by reference, so it must end before this scope does, and only then
    // are the totals final.
    adder.join();
    EXPECT_EQ(Copy(0).size(), 1000u);
    EXPECT_EQ(Copy(1).size(), 1000u);
}

}  // namespace
