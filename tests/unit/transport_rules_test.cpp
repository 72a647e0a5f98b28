/*
 * Pins down where a message is sent, how its bytes are framed and what a receive gives when no
 * reply socket is bound. The destination and envelope tests pass in buffers they own and compare
 * what was written, as hex text where bytes matter. No test leaves state for another, but the last
 * one needs a process in which neither transport has been bound.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/vaxo_protocol.h"
#include "tests/trace_capture.h"
#include "tests/unit/test_bytes.h"

namespace {

struct DestinationCase {
    const char* name;
    uint8_t target[4];
    int useTcp;
    uint8_t broadcast[4];
    uint8_t expectIp[4];
    uint16_t expectPort;
};

TEST(TransportRules, DestinationOfAMessage) {
    const DestinationCase cases[] = {
        {"UDP broadcast goes to the subnet",
         {255, 255, 255, 255},
         0,
         {192, 168, 1, 255},
         {192, 168, 1, 255},
         9002},
        {"TCP is never redirected",
         {255, 255, 255, 255},
         1,
         {192, 168, 1, 255},
         {255, 255, 255, 255},
         9001},
        {"no broadcast address yet",
         {255, 255, 255, 255},
         0,
         {0, 0, 0, 0},
         {255, 255, 255, 255},
         9002},
        {"only the first octet is tested",
         {255, 0, 0, 1},
         0,
         {10, 0, 0, 255},
         {10, 0, 0, 255},
         9002},
        {"a broadcast with a zero first octet is unset",
         {255, 255, 255, 255},
         0,
         {0, 1, 1, 255},
         {255, 255, 255, 255},
         9002},
        {"unicast UDP stays", {192, 168, 1, 20}, 0, {192, 168, 1, 255}, {192, 168, 1, 20}, 9002},
        {"unicast TCP stays", {192, 168, 1, 20}, 1, {192, 168, 1, 255}, {192, 168, 1, 20}, 9001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed so that an output left unwritten fails the comparison.
        uint8_t ip[4] = {};
        uint16_t port = 0;
        VaxoResolveDestination(c.target, c.useTcp, c.broadcast, ip, &port);
        EXPECT_EQ(ToHex(ip, 4), ToHex(c.expectIp, 4));
        EXPECT_EQ(port, c.expectPort);
    }
}

TEST(TransportRules, EnvelopeNamesTheHostAndItsReplyPort) {
    const uint8_t host[4] = {192, 168, 1, 10};
    uint8_t out[VAXO_SEND_BUFFER_SIZE];
    EXPECT_EQ(VaxoBuildEnvelope(host, 1, nullptr, 0, out, sizeof out), 14);
    // Eight fixed bytes, the four host octets, then the port with its high byte first: 23 33 is
    // 9011 for TCP, 23 34 below is 9012 for UDP.
    EXPECT_EQ(ToHex(out, 14), "56 41 58 4F 5F 43 4D 44 C0 A8 01 0A 23 33");
    EXPECT_EQ(VaxoBuildEnvelope(host, 0, nullptr, 0, out, sizeof out), 14);
    EXPECT_EQ(ToHex(out, 14), "56 41 58 4F 5F 43 4D 44 C0 A8 01 0A 23 34");
}

TEST(TransportRules, PayloadLimitIs8986Bytes) {
    const uint8_t host[4] = {127, 0, 0, 1};
    std::vector<uint8_t> payload(VAXO_MAX_PAYLOAD + 1, 0xAB);
    // The 16 extra bytes give the oversized payload room, so its refusal comes from the payload
    // limit.
    std::vector<uint8_t> out(VAXO_SEND_BUFFER_SIZE + 16);
    EXPECT_EQ(VAXO_MAX_PAYLOAD, 8986);
    EXPECT_EQ(VaxoBuildEnvelope(host, 0, payload.data(), VAXO_MAX_PAYLOAD, out.data(),
                                static_cast<int>(out.size())),
              9000);
    // The last payload byte: 14 + 8986 = 9000, so it sits at index 8999.
    EXPECT_EQ(out[8999], 0xAB);
    EXPECT_EQ(VaxoBuildEnvelope(host, 0, payload.data(), VAXO_MAX_PAYLOAD + 1, out.data(),
                                static_cast<int>(out.size())),
              -1);
    // 14 + 100 needs 114 bytes, one more than offered.
    EXPECT_EQ(VaxoBuildEnvelope(host, 0, payload.data(), 100, out.data(), 113), -1)
        << "output too small";
}

// A wait that cannot even start (no reply socket: the transport is not started) counts as
// nothing arrived, on either transport, and says so in the trace.
TEST(TransportRules, AFailedWaitReturnsNothingRead) {
    TraceCapture trace;
    uint8_t buffer[16];
    for (int useTcp : {1, 0}) {
        SCOPED_TRACE(useTcp ? "TCP" : "UDP");
        // Without this, the TCP pass's error line would satisfy the UDP pass too.
        trace.Clear();
        EXPECT_EQ(VaxoNetIsBound(useTcp), 0);
        EXPECT_EQ(VaxoReceiveMessage(useTcp, buffer, sizeof buffer), 0);
        EXPECT_TRUE(trace.Has("ERROR at DataRead["));
    }
}

}  // namespace
