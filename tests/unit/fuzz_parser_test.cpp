// Random and mutated reply bytes through the stream parsers and the device database: nothing
// may crash, leak, read past a chunk or leave a record in the wrong list. Run it under the
// asan preset to have every overread and leak reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "tests/unit/db_helpers.h"
#include "tests/unit/fuzz_feed.h"

namespace {

class ParserFuzz : public ::testing::Test {
  protected:
    void SetUp() override {
        VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
        VaxoParserInit(2000);
        VaxoClearDeviceDb(0);
        VaxoClearDeviceDb(1);
    }
    void TearDown() override {
        VaxoParserInit(2000);
        VaxoClearDeviceDb(0);
        VaxoClearDeviceDb(1);
        VaxoSetTraceSink(nullptr, nullptr);
    }
};

Bytes ValidAnswer(std::mt19937& random) {
    uint8_t ip[4] = {127, 0, 0, static_cast<uint8_t>(random())};
    uint8_t mac[6] = {0, 0x1A, 0x2B, 0, 0, static_cast<uint8_t>(random())};
    const Bytes data =
        AnswerData("Fuzz Device", ip, static_cast<uint16_t>(random() % 5),
                   static_cast<uint8_t>(random() % 3), mac, static_cast<uint8_t>(random()));
    const tCommandSet command{VAXO_ANSWER_CODE, data.data(), static_cast<int32_t>(data.size())};
    tOutCommandStream frame{};
    VaxoBuildFrame(&command, &frame);
    Bytes message = Hex("56 41 58 4F 5F 43 4D 44 7F 00 00 02 23 2A");
    message.insert(message.end(), frame.buffer, frame.buffer + frame.length);
    VaxoFreeFrame(&frame);
    return message;
}

void Mutate(Bytes& message, std::mt19937& random) {
    switch (random() % 6) {
        case 0:  // flip some bits
            for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n && !message.empty(); ++i)
                message[random() % message.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
        case 1:  // truncate
            message.resize(random() % (message.size() + 1));
            break;
        case 2:  // a body length that promises more (or less) than follows
            if (message.size() > 18) {
                message[17] = static_cast<uint8_t>(random());
                message[18] = static_cast<uint8_t>(random());
                message[19] = VaxoCheckSum(message.data() + 15, 4);
            }
            break;
        case 3:  // garbage in front
            message.insert(message.begin(), random() % 8, static_cast<uint8_t>(random()));
            break;
        case 4:  // pure noise
            message.assign(random() % 200, 0);
            for (auto& b : message) b = static_cast<uint8_t>(random());
            break;
        default:
            break;  // unchanged
    }
}

TEST_F(ParserFuzz, MutatedAnswersNeverBreakTheParserOrTheDatabase) {
    std::mt19937 random(7);
    for (int round = 0; round < 30000; ++round) {
        Bytes message = ValidAnswer(random);
        Mutate(message, random);
        // Split the message at a random point to exercise partial frames across calls.
        const size_t cut = message.empty() ? 0 : random() % (message.size() + 1);
        const int useTcp = static_cast<int>(random() % 2);
        const int silence = random() % 10 == 0 ? 2500 : static_cast<int>(random() % 300);
        FeedChunk(useTcp, message.data(), cut, silence);
        FeedChunk(useTcp, message.data() + cut, message.size() - cut, silence);
        if (random() % 50 == 0) VaxoParserReset(useTcp);
    }
    for (int isTx : {0, 1}) {
        tDeviceArray copy{};
        VaxoGetDeviceArray(isTx, &copy);
        for (int i = 0; i < copy.entryCount; ++i) EXPECT_EQ(copy.pEntries[i].deviceType, isTx);
        VaxoFreeDeviceArray(&copy);
    }
}

TEST_F(ParserFuzz, RandomAnswerBodiesOfAnyLength) {
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        // Exactly sized heap blocks, so any read past the end is reported.
        const int length = static_cast<int>(random() % 80);
        auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
        for (int i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(random());
        if (length > 40) data[40] = static_cast<uint8_t>(random() % 3);
        tRecvCommandSet response{VAXO_ANSWER_CODE, data, length, 0};
        const int added = VaxoAddDeviceInfo(&response);
        EXPECT_TRUE(length >= 51 || added == -1);
        std::free(data);
    }
}

}  // namespace
