// Protocol states side by side in one process, each on a simulated matrix of its own reached
// without sockets.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "protocol/vaxo_protocol.h"
#include "tests/sim_core_link.h"
#include "tests/unit/db_helpers.h"

namespace {

const uint8_t kHost[4] = {127, 0, 0, 1};
const uint8_t kBroadcast[4] = {127, 255, 255, 255};
const uint8_t kAllDevices[4] = {255, 255, 255, 255};

int ListedCount(int isTx) {
    tDeviceArray list{};
    VaxoGetDeviceArray(isTx, &list);
    const int n = list.entryCount;
    VaxoFreeDeviceArray(&list);
    return n;
}

// One matrix and the protocol state that talks to it.
struct Site {
    Site(int tx, int rx, uint8_t firstOctet) {
        const uint8_t first[4] = {127, 0, firstOctet, 2};
        core.addSampleMatrix(tx, rx, first);
        context = std::make_unique<VaxoContext>(std::make_unique<SimCoreLink>(core));
    }
    vaxosim::SimCore core;
    std::unique_ptr<VaxoContext> context;
};

}  // namespace

// What one state files, the other never sees, and the process's own state is left as it was.
TEST(ProtocolContext, EachStateHasADatabaseOfItsOwn) {
    VaxoClearDeviceDb(0);
    const uint8_t ip[4] = {127, 0, 0, 9};
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x20, 0x00, 0x09};
    VaxoContext first;
    VaxoContext second;
    {
        VaxoContextScope scope(first);
        ASSERT_EQ(AddAnswer(AnswerData("Lobby Display", ip, 3, VAXO_TYPE_RX, mac, 1)), 0);
        EXPECT_EQ(ListedCount(0), 1);
        {
            VaxoContextScope inner(second);
            EXPECT_EQ(ListedCount(0), 0);
        }
        EXPECT_EQ(ListedCount(0), 1);
    }
    EXPECT_EQ(ListedCount(0), 0);
}

// Two states scan and command their own matrices at the same time, each on a thread of its
// own: each lists its own devices only, and a by-MAC change reaches only its own matrix.
TEST(ProtocolContext, TwoStatesScanAndCommandTheirOwnMatricesAtOnce) {
    Site small(2, 3, 1);
    Site large(4, 8, 2);
    auto run = [](Site& site, int* tx, int* rx, int* result) {
        VaxoContextScope scope(*site.context);
        VaxoNetInit(kHost);
        VaxoSetBroadcastIp(kBroadcast);
        VaxoScanDevices(2, 1000);
        *tx = ListedCount(1);
        *rx = ListedCount(0);
        *result =
            VaxoRxSetGroupId(kAllDevices, 42, site.core.device(site.core.deviceCount() - 1).mac);
        VaxoNetClose();
    };
    int smallTx = 0, smallRx = 0, smallResult = -1;
    int largeTx = 0, largeRx = 0, largeResult = -1;
    std::thread a([&] { run(small, &smallTx, &smallRx, &smallResult); });
    std::thread b([&] { run(large, &largeTx, &largeRx, &largeResult); });
    a.join();
    b.join();
    EXPECT_EQ(smallTx, 2);
    EXPECT_EQ(smallRx, 3);
    EXPECT_EQ(largeTx, 4);
    EXPECT_EQ(largeRx, 8);
    EXPECT_EQ(smallResult, 0);
    EXPECT_EQ(largeResult, 0);
    EXPECT_EQ(small.core.device(4).groupId, 42);
    EXPECT_EQ(large.core.device(11).groupId, 42);
    EXPECT_NE(large.core.device(4).groupId, 42);    // the same index in the other matrix
    EXPECT_EQ(ListedCount(1) + ListedCount(0), 0);  // the process's own state saw nothing
}
