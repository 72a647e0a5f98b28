/*
 * Checks the wire format from both ends: frames built from a code and data are compared byte for
 * byte, and hand-written bytes are pushed through the stream parser. Builder tests get their bytes
 * from Build, while parser tests share a fixture whose Feed hands one chunk to the TCP or UDP
 * parser and leaves the outcome in response and consumed. Parser state outlives a call, which is
 * what the split-frame tests rely on.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/vaxo_protocol.h"
#include "tests/unit/test_bytes.h"

namespace {

// The copy into out has to come before VaxoFreeFrame, because that call clears the pointer and
// length it is made from.
Bytes Build(int code, const Bytes& data) {
    const tCommandSet command{code, data.data(), static_cast<int32_t>(data.size())};
    tOutCommandStream frame{};
    EXPECT_EQ(VaxoBuildFrame(&command, &frame), 0);
    Bytes out(frame.buffer, frame.buffer + frame.length);
    VaxoFreeFrame(&frame);
    EXPECT_EQ(frame.buffer, nullptr);
    EXPECT_EQ(frame.length, 0);
    return out;
}

struct BuildCase {
    int code;
    const char* data;
    const char* frame;
};

// After the 74 marker come the code and the body length, two bytes each with the high byte first,
// then a check byte summing those four. The body length counts the data plus its own trailing
// check byte. For code 5 with data 01 2C the length is 3, the header check 00+05+00+03 = 08 and
// the data check 01+2C = 2D.
TEST(FrameBuild, WorkedExamples) {
    const BuildCase cases[] = {
        {13, "00", "74 00 0D 00 02 0F 00 00"},
        {5, "01 2C", "74 00 05 00 03 08 01 2C 2D"},
        {257, "01 0F A0", "74 01 01 00 04 06 01 0F A0 B0"},
        {14, "00 01", "74 00 0E 00 03 11 00 01 01"},
        {0x1234, "", "74 12 34 00 01 47 00"},
        {254, "00 00 00 00 00 00 00 00 00 00",
         "74 00 FE 00 0B 09 00 00 00 00 00 00 00 00 00 00 00"},
        // Only the low 16 bits of the code travel; the checks drop their carry.
        {0x10105, "FF FF", "74 01 05 00 03 09 FF FF FE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(Build(c.code, Hex(c.data))), ToHex(Hex(c.frame))) << "code " << c.code;
    }
}

// The envelope puts 14 bytes before the frame: an eight-byte prefix, the four host address bytes
// and a two-byte port, high byte first (23 33 is 9011). With the 8-byte frame, n is 22.
TEST(FrameBuild, EnvelopeByTcpMatchesTheWorkedExample) {
    const Bytes frame = Build(13, Hex("00"));
    const uint8_t host[4] = {192, 168, 1, 10};
    uint8_t message[VAXO_SEND_BUFFER_SIZE];
    const int n = VaxoBuildEnvelope(host, 1, frame.data(), static_cast<int>(frame.size()), message,
                                    sizeof message);
    EXPECT_EQ(ToHex(message, static_cast<size_t>(n)),
              "56 41 58 4F 5F 43 4D 44 C0 A8 01 0A 23 33 74 00 0D 00 02 0F 00 00");
}

TEST(FrameBuild, CheckSumIsAnAdditiveByteSum) {
    const Bytes bytes = Hex("FF 01 80 80");
    EXPECT_EQ(VaxoCheckSum(bytes.data(), 4), 0x00);
    EXPECT_EQ(VaxoCheckSum(bytes.data(), 0), 0x00);
    EXPECT_EQ(VaxoCheckSum(bytes.data(), 3), 0x80);
}

class FrameParse : public ::testing::Test {
  protected:
    void SetUp() override { VaxoParserInit(2000); }
    // The parsers are shared by all tests, so they are initialised again here to keep a half-read
    // frame from reaching the next one.
    void TearDown() override {
        VaxoFreeResponseData(&response);
        VaxoParserInit(2000);
    }

    // Returns 1 when a frame has ended, even a failed one, so response.result must be checked too;
    // 0 means no frame ended in this chunk. silenceMs is the pause before the chunk and decides
    // whether a partial frame is continued.
    int Feed(const Bytes& chunk, int silenceMs = 0, int useTcp = 0) {
        return VaxoParseStream(useTcp, chunk.data(), static_cast<int>(chunk.size()), silenceMs,
                               &response, &consumed);
    }

    tRecvCommandSet response{};
    int consumed = -1;
};

const Bytes kTcpDevicePort = Hex("56 41 58 4F 5F 43 4D 44 C0 A8 01 14 23 29");
const Bytes kUdpDevicePort = Hex("56 41 58 4F 5F 43 4D 44 C0 A8 01 14 23 2A");
const Bytes kAnswer14 = Hex("74 00 0E 00 03 11 00 01 01");

TEST_F(FrameParse, FindsTheFrameAfterTheDevicePort) {
    for (const Bytes& envelope : {kTcpDevicePort, kUdpDevicePort}) {
        SCOPED_TRACE(ToHex(envelope));
        ASSERT_EQ(Feed(envelope + kAnswer14), 1);
        EXPECT_EQ(response.code, 14);
        EXPECT_EQ(response.result, 0);
        ASSERT_EQ(response.length, 2);
        EXPECT_EQ(ToHex(response.data, 2), "00 01");
        EXPECT_EQ(consumed, 23);
        VaxoFreeResponseData(&response);
        response = {};
    }
}

TEST_F(FrameParse, IgnoresFramesWithoutADevicePortOrTooEarly) {
    const Bytes notAfterDevicePort[] = {
        Hex("56 41 58 4F 5F 43 4D 44 C0 A8 01 0A 23 33") + kAnswer14,  // the host's own reply port
        Hex("23 29") + kAnswer14,                                      // marker at index 2
        kAnswer14,                                                     // bare frame
    };
    for (const Bytes& chunk : notAfterDevicePort) {
        SCOPED_TRACE(ToHex(chunk));
        EXPECT_EQ(Feed(chunk), 0);
        EXPECT_EQ(VaxoGetParser(0)->state, 0);
        EXPECT_EQ(consumed, static_cast<int>(chunk.size()));
        EXPECT_EQ(response.data, nullptr);
    }
    // A marker at index 3 is the first one taken.
    EXPECT_EQ(Feed(Hex("00 23 29") + kAnswer14), 1);
    EXPECT_EQ(response.code, 14);
}

TEST_F(FrameParse, SplitFrameCompletesOnTheNextChunk) {
    const Bytes whole = kTcpDevicePort + kAnswer14;
    const size_t cut = kTcpDevicePort.size() + 1 + 3;  // after the third header byte
    EXPECT_EQ(Feed(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), 0, 1), 0);
    EXPECT_EQ(VaxoGetParser(1)->state, 1);
    EXPECT_EQ(VaxoGetParser(0)->state, 0) << "the UDP parser is independent";
    // A silence of 1999 ms is just under the 2000 ms limit from SetUp, so the partial header is
    // continued and this call consumes the remaining 5 bytes.
    ASSERT_EQ(Feed(Bytes(whole.begin() + static_cast<long>(cut), whole.end()), 1999, 1), 1);
    EXPECT_EQ(response.code, 14);
    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(consumed, 5);
}

TEST_F(FrameParse, SplitFrameIsDroppedAfterTheStaleLimit) {
    const Bytes whole = kTcpDevicePort + kAnswer14;
    const size_t cut = kTcpDevicePort.size() + 4;
    EXPECT_EQ(Feed(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))), 0);
    // At exactly 2000 ms the partial header is dropped, and the five leftover bytes have no port
    // and marker of their own to start a frame.
    EXPECT_EQ(Feed(Bytes(whole.begin() + static_cast<long>(cut), whole.end()), 2000), 0);
    EXPECT_EQ(VaxoGetParser(0)->state, 0);
    EXPECT_EQ(response.data, nullptr);
    // A second part carrying its own envelope is found again.
    EXPECT_EQ(Feed(kUdpDevicePort + kAnswer14, 5000), 1);
    EXPECT_EQ(response.code, 14);
}

TEST_F(FrameParse, ResetDropsAPartialFrame) {
    EXPECT_EQ(Feed(kUdpDevicePort + Hex("74 00 0E 00 03 11 00")), 0);
    EXPECT_EQ(VaxoGetParser(0)->state, 3);
    VaxoParserReset(0);
    const tStreamParser* parser = VaxoGetParser(0);
    EXPECT_EQ(parser->state, 0);
    EXPECT_EQ(parser->body, nullptr);
    EXPECT_EQ(parser->headerCount + parser->bodyLength + parser->bodyCount, 0);
    // Without the reset these two bytes would have completed the three-byte body.
    EXPECT_EQ(Feed(Hex("01 01")), 0);
}

struct FailureCase {
    const char* name;
    const char* frame;
    int code;  // what the caller finds in response.code (it was cleared to 0)
    int result;
    int consumed;
};

// The result names the failed stage: 2 for the header check, 1 for body length 0, 3 for the data
// check. The first two stop after the six header bytes, at 14+6 = 20, the last after the whole
// frame, at 23. Length 0 is refused because even an empty body carries its check byte.
TEST_F(FrameParse, FailedFramesEndWithTheirResult) {
    const FailureCase cases[] = {
        {"header check off by one", "74 00 0E 00 03 12 00 01 01", 0xFFFF, 2, 20},
        {"body length 0", "74 00 0E 00 00 0E", 0, 1, 20},
        {"data check wrong", "74 00 0E 00 03 11 00 01 02", 0, 3, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        response = {};
        ASSERT_EQ(Feed(kUdpDevicePort + Hex(c.frame)), 1);
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.result, c.result);
        EXPECT_EQ(response.data, nullptr);
        EXPECT_EQ(response.length, 0);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(VaxoGetParser(0)->state, 0);
    }
}

TEST_F(FrameParse, EmptyOrNegativeChunksReadNothing) {
    EXPECT_EQ(VaxoParseStream(0, nullptr, -1, 0, &response, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    const uint8_t byte = 0x74;
    EXPECT_EQ(VaxoParseStream(0, &byte, 0, 0, &response, &consumed), 0);
    EXPECT_EQ(consumed, 0);
}

TEST_F(FrameParse, FrameWithNoDataBytesIsDelivered) {
    ASSERT_EQ(Feed(kUdpDevicePort + Hex("74 12 35 00 01 48 00")), 1);
    EXPECT_EQ(response.code, 0x1235);
    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.length, 0);
}

TEST_F(FrameParse, OnlyTheFirstFrameOfAChunkIsTaken) {
    const Bytes two = kUdpDevicePort + kAnswer14 + kUdpDevicePort + Hex("74 00 10 00 02 12 00 00");
    ASSERT_EQ(Feed(two), 1);
    EXPECT_EQ(response.code, 14);
    // The second frame starts at this offset with its own envelope, so reaching it takes another
    // call from there.
    EXPECT_EQ(consumed, 23);
}

}  // namespace
