// Firmware upload against the simulator: chunking, the device's chunk answers, attempts, the
// state polling and its budgets, and stopping a running upload.
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "tests/net/net_fixture.h"

namespace {

// Indexes into the simulator's device list. Upload picks the library call by device type, so index
// 0 has to stay a transmitter and index 2 a receiver, or the tests would exercise the wrong call.
constexpr int kTx = 0;
constexpr int kRx = 2;

// The generator is seeded, so one size and seed give the same bytes on every run. Varied content
// also makes a chunk stored at the wrong offset show up when whole images are compared.
Bytes Image(size_t size, unsigned seed = 1) {
    Bytes image(size);
    std::mt19937 random(seed);
    for (auto& b : image) b = static_cast<uint8_t>(random());
    return image;
}

// Writes the high byte first, as in the chunk header: 8193 is 0x2001 and becomes the bytes 00, 00,
// 20, 01.
std::string Be32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return ToHex(b, 4);
}

class UpgradeTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        // A short upgrade lets the tests that wait for success end quickly.
        // PollsEvery200msUntilStopped sets a much longer time for its own receiver.
        sim.core().setUpgradeMs(-1, 50);
    }

    // Uploads to device `index` (a receiver, or a transmitter with `imageType`).
    int Upload(int index, const Bytes& image, tUpgradeProgress& progress, int imageType = 1) {
        // The return value and progress.state answer different questions. A device that refuses
        // the image still gives 0, with its code in the state, while used-up chunk attempts or a
        // stop give a negative value.
        const vaxosim::Device device = sim.core().device(index);
        const auto size = static_cast<int32_t>(image.size());
        return device.type == 1
                   ? VaxoTxUpgradeFirmware(device.ip, imageType, image.data(), size, &progress)
                   : VaxoRxUpgradeFirmware(device.ip, image.data(), size, &progress);
    }

    // Starts from the faults already set, so fields that the change leaves alone keep their
    // values. To reset a device, the change has to assign a whole new Faults, as DeviceOutcomes
    // does after each row.
    void SetFaults(int index, const std::function<void(vaxosim::Faults&)>& change) {
        vaxosim::Faults faults = sim.core().device(index).faults;
        change(faults);
        sim.core().setFaults(index, faults);
    }
};

TEST_F(UpgradeTest, ChunksOfAtMost8192Bytes) {
    // The sizes sit on and around the chunk limit: 8192 must not produce an empty second chunk,
    // 8193 leaves one byte over, and 20000 is 8192 + 8192 + 3616.
    struct Case {
        size_t size;
        std::vector<std::pair<uint32_t, uint32_t>> chunks;  // offset, length
    } const cases[] = {
        {8192, {{0, 8192}}},
        {8193, {{0, 8192}, {8192, 1}}},
        {20000, {{0, 8192}, {8192, 8192}, {16384, 3616}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sim.core().clearRequests();
        const Bytes image = Image(c.size);
        tUpgradeProgress progress;
        EXPECT_EQ(Upload(kRx, image, progress), 0);
        EXPECT_EQ(progress.state, VAXO_UPGRADE_SUCCESS);
        // The position is where the last chunk starts, not the number of bytes sent: 20000 bytes
        // end with position 16384.
        EXPECT_EQ(progress.position, static_cast<int32_t>(c.chunks.back().first))
            << "offset of the last chunk";

        const auto chunks = Requests(37);
        // This has to be an ASSERT, because the loop below indexes the expected list by the number
        // of chunks received.
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            const auto [offset, length] = c.chunks[i];
            EXPECT_TRUE(chunks[i].tcp);
            // Each chunk carries a 13-byte header: one zero byte, then the total size, the offset
            // and the length, four bytes each. The second chunk of 8193 bytes is therefore 14
            // bytes long.
            EXPECT_EQ(chunks[i].dataLength, 13 + length);
            EXPECT_EQ(ToHex(Bytes(chunks[i].data.begin(), chunks[i].data.begin() + 13)),
                      "00 " + Be32(static_cast<uint32_t>(c.size)) + " " + Be32(offset) + " " +
                          Be32(length));
            // Looks only at the first payload byte, to tie the payload to its offset. The
            // comparison with the stored image below covers the rest.
            EXPECT_EQ(chunks[i].data[13], image[offset]);
        }
        EXPECT_EQ(sim.core().firmwareImage(kRx), image);
        // The number of state queries depends on timing, so only a lower bound is checked.
        EXPECT_GE(Requests(39).size(), 1u);
    }
}

// The image as the operator picks it: a file read whole, stored by the device byte for byte.
TEST_F(UpgradeTest, StoredImageEqualsTheFile) {
    const std::string path = ::testing::TempDir() + "vaxo_upgrade_image.bin";
    {
        // The size, 71697 bytes, needs eight full chunks and one of 6161. The enclosing block
        // matters: leaving it flushes and closes the stream before the file is read back.
        const Bytes image = Image(70 * 1024 + 17, 9);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    std::ifstream file(path, std::ios::binary);
    const Bytes image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());

    // Both image types go to the same transmitter in turn, so the second round also shows that the
    // stored type changes from 1 to 2.
    for (int imageType : {1, 2}) {
        tUpgradeProgress progress;
        EXPECT_EQ(Upload(kTx, image, progress, imageType), 0);
        EXPECT_EQ(progress.state, VAXO_UPGRADE_SUCCESS);
        EXPECT_EQ(sim.core().firmwareImageType(kTx), imageType);
        EXPECT_TRUE(sim.core().firmwareImage(kTx) == image) << "image type " << imageType;
    }
}

TEST_F(UpgradeTest, EmptyImageGoesStraightToTheStateQueries) {
    // The script answers the first query with 1, still upgrading, and the second with 2, success.
    // That is why exactly two queries are expected below.
    sim.core().setUpgradeStateScript(kRx, {1, 2});
    tUpgradeProgress progress;
    EXPECT_EQ(Upload(kRx, {}, progress), 0);
    EXPECT_EQ(progress.state, VAXO_UPGRADE_SUCCESS);
    EXPECT_TRUE(Requests(37).empty());
    EXPECT_EQ(Requests(39).size(), 2u);
}

// What the device says decides the outcome; each has its text.
TEST_F(UpgradeTest, DeviceOutcomes) {
    struct Case {
        const char* name;
        int device;
        int imageType;
        std::function<void(vaxosim::Faults&)> faults;
        int chunkAnswer;  // nonzero: every chunk is answered with this code
        int state;
        const char* text;
        // Tells whether the upload got as far as the state queries. Rows with false are refused at
        // a chunk.
        bool polled;
    } const cases[] = {
        {"success", kRx, 1, [](auto&) {}, 0, 2, "Firmware Upgrade Is Success!", true},
        {"device fails its upgrade", kRx, 1, [](auto& f) { f.failUpgrade = true; }, 0, 3,
         "Firmware Upgrade Is Failed!", true},
        {"image type rejected", kTx, 0, [](auto&) {}, 0, 240, "Invalid Firmware Type!", false},
        {"allocation failed", kRx, 1, [](auto& f) { f.failAllocation = true; }, 0, 255,
         "Target Device Memory Allocation Is Failed!", false},
        // A chunk answer set by hand stays for the rest of the table: these come last.
        {"wrong position", kRx, 1, [](auto&) {}, 0xF2, 242, "Wrong Upload Position!", false},
        {"size rejected", kRx, 1, [](auto&) {}, 0xF1, 241, "Invalid Firmware Size!", false},
        {"write size rejected", kRx, 1, [](auto&) {}, 0xF3, 243, "Invalid Write Size!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.core().clearRequests();
        SetFaults(c.device, c.faults);
        if (c.chunkAnswer)
            sim.core().setAnswer(c.device, 37, {static_cast<uint8_t>(c.chunkAnswer)});
        tUpgradeProgress progress;
        // 9000 bytes make two chunks, 8192 and 808, so a refusal of the first shows as one request
        // instead of two. The call returns 0 in every row because the device did answer.
        EXPECT_EQ(Upload(c.device, Image(9000), progress, c.imageType), 0);
        EXPECT_EQ(progress.state, c.state);
        EXPECT_STREQ(VaxoUpgradeStateText(progress.state), c.text);
        EXPECT_EQ(Requests(37).size(), c.polled ? 2u : 1u) << "a chunk error stops at that chunk";
        EXPECT_EQ(!Requests(39).empty(), c.polled);
        // Without this reset a fault such as failAllocation would carry over into later rows for
        // the same device.
        SetFaults(c.device, [](auto& f) { f = vaxosim::Faults{}; });
    }
}

TEST_F(UpgradeTest, FiveAttemptsPerChunk) {
    // Four failed attempts, then the fifth goes through and the upload carries on.
    SetFaults(kRx, [](auto& f) { f.corruptNext = 4; });
    tUpgradeProgress progress;
    EXPECT_EQ(Upload(kRx, Image(100), progress), 0);
    EXPECT_EQ(progress.state, VAXO_UPGRADE_SUCCESS);
    // 100 bytes fit in one chunk, so the five requests are the four spoiled attempts and the one
    // that succeeded.
    EXPECT_EQ(Requests(37).size(), 5u);

    sim.core().clearRequests();
    SetFaults(kRx, [](auto& f) { f.corruptNext = 5; });
    tUpgradeProgress failed;
    // With all five attempts spoiled the result is negative, unlike a refusal by the device, and
    // no state query follows because the image never arrived.
    EXPECT_LT(Upload(kRx, Image(100), failed), 0);
    EXPECT_EQ(failed.state, VAXO_UPGRADE_UPLOAD_FAILED);
    EXPECT_STREQ(VaxoUpgradeStateText(failed.state), "Firmware Upload Is Failed!");
    EXPECT_EQ(Requests(37).size(), 5u);
    EXPECT_TRUE(Requests(39).empty());
}

// After one answered state query the receiver allows 10 failures in a row, the transmitter 5;
// before any, both allow 5.
TEST_F(UpgradeTest, StateQueryBudgets) {
    using vaxosim::kScriptCorrupt;
    // Eleven entries: one "upgrading", nine failures, then success. The receiver reads all eleven,
    // while the transmitter stops after the first answer and five failures, which makes six
    // queries.
    std::vector<int> nineFailures = {1};
    nineFailures.insert(nineFailures.end(), 9, kScriptCorrupt);
    nineFailures.push_back(2);
    struct Case {
        const char* name;
        int device;
        std::vector<int> script;
        int state;
        size_t queries;
    } const cases[] = {
        {"receiver rides out 9 failures", kRx, nineFailures, VAXO_UPGRADE_SUCCESS, 11},
        {"transmitter gives up after 5", kTx, nineFailures, VAXO_UPGRADE_NO_RESPONSE, 6},
        {"no answer at all", kRx, std::vector<int>(5, kScriptCorrupt), VAXO_UPGRADE_NO_RESPONSE, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.core().clearRequests();
        sim.core().setUpgradeStateScript(c.device, c.script);
        tUpgradeProgress progress;
        // An empty image sends no chunks, so only the state queries can meet the scripted
        // failures. Running out of answers is reported in the state, and the call itself still
        // returns 0.
        EXPECT_EQ(Upload(c.device, {}, progress), 0);
        EXPECT_EQ(progress.state, c.state);
        EXPECT_EQ(Requests(39).size(), c.queries);
        // The transmitter row ends with five script entries unread, so the script is emptied
        // rather than left for whatever runs next.
        sim.core().setUpgradeStateScript(c.device, {});
    }
    EXPECT_STREQ(VaxoUpgradeStateText(VAXO_UPGRADE_NO_RESPONSE), "No Response From Target System!");
}

// A device that keeps answering "upgrading" is polled every 200 ms until the upload is stopped.
TEST_F(UpgradeTest, PollsEvery200msUntilStopped) {
    // Ten minutes is far longer than the test, so only the stop request can end this upload.
    sim.core().setUpgradeMs(kRx, 600000);
    tUpgradeProgress progress;
    // Upload blocks until it is finished, so it runs on its own thread and shares progress with
    // the test. progress is declared before the future, whose destructor waits for the thread, so
    // it outlives the upload.
    auto upload = std::async(std::launch::async, [&] { return Upload(kRx, Image(10), progress); });
    ASSERT_TRUE(WaitForRequests(39, 1));
    const auto start = Clock::now();
    ASSERT_TRUE(WaitForRequests(39, 6, 3000));
    const double seconds = SecondsSince(start);
    // Going from the first query to the sixth takes five intervals of 200 ms, about 1.0 s. The
    // bounds leave room for scheduling and for the waiting itself.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LE(seconds, 1.6);
    EXPECT_EQ(progress.state, VAXO_UPGRADE_UPGRADING);

    const auto stopAt = Clock::now();
    VaxoRequestUpgradeStop(&progress);
    ASSERT_EQ(upload.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    // The upgrade has minutes left to run, so a return within half a second shows that the stop
    // cuts the polling short.
    EXPECT_LT(SecondsSince(stopAt), 0.5);
    EXPECT_LT(upload.get(), 0);
    EXPECT_EQ(progress.state, VAXO_UPGRADE_STOPPED);
    EXPECT_STREQ(VaxoUpgradeStateText(progress.state), "Firmware Upgrade Stopped.");
}

TEST_F(UpgradeTest, StopBetweenChunks) {
    // With 50 ms of delay per answer, 40 chunks take about two seconds, which leaves time to ask
    // for the stop after the second chunk.
    SetFaults(kRx, [](auto& f) { f.delayMs = 50; });
    tUpgradeProgress progress;
    auto upload =
        std::async(std::launch::async, [&] { return Upload(kRx, Image(40 * 8192), progress); });
    ASSERT_TRUE(WaitForRequests(37, 2));
    VaxoRequestUpgradeStop(&progress);
    ASSERT_EQ(upload.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_LT(upload.get(), 0);
    EXPECT_EQ(progress.state, VAXO_UPGRADE_STOPPED);
    // Fewer than 40 chunks proves that the upload ended partway, and the missing state queries
    // show that a stopped upload does not go on to polling.
    EXPECT_LT(Requests(37).size(), 40u);
    EXPECT_TRUE(Requests(39).empty());
}

}  // namespace
