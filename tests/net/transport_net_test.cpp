#include "tests/net/net_fixture.h"

namespace {

using TransportTest = NetTest;

// Another program holding a reply port: our bind must fail and say so, not share the port.
TEST_F(TransportTest, ReplyPortsHeldByAnotherProgramAreNotShared) {
    VaxoNetClose();
    int one = 1;
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    // The holder itself permits address reuse, so a host socket that also asked for it could end
    // up sharing the UDP port on Linux. The test would then find it bound.
    setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in udpPort = RawAddress("0.0.0.0", VAXO_HOST_UDP_PORT);
    const sockaddr_in tcpPort = RawAddress("0.0.0.0", VAXO_HOST_TCP_PORT);
    ASSERT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&udpPort), sizeof udpPort), 0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<const sockaddr*>(&tcpPort), sizeof tcpPort), 0);
    // On Linux a listening socket keeps others from binding the port even when both sides set
    // SO_REUSEADDR.
    ASSERT_EQ(listen(tcp, 1), 0);

    trace.Clear();
    StartLoopbackHost();
    EXPECT_EQ(VaxoNetIsBound(0), 0);
    EXPECT_EQ(VaxoNetIsBound(1), 0);
    EXPECT_TRUE(trace.Has("UDP Socket Bind failed with error code : "));
    EXPECT_TRUE(trace.Has("TCP Socket Bind failed with error code : "));
    EXPECT_TRUE(trace.Has("UDP Socket Bind done")) << "the sequence goes on after a failed bind";

    VaxoNetClose();
    // With both holders gone the same start must succeed, which shows that the failed one left
    // nothing behind.
    close(udp);
    close(tcp);
    StartLoopbackHost();
    EXPECT_EQ(VaxoNetIsBound(0), 1);
    EXPECT_EQ(VaxoNetIsBound(1), 1);
}

TEST_F(TransportTest, StartUpTraceAndStoredAddresses) {
    VaxoNetClose();
    trace.Clear();
    StartLoopbackHost();
    // The broadcast address in the last line is the host address with every bit outside the mask
    // set to one.
    for (const char* line :
         {"\nInitialising Winsock...", "Initialised.\n", "pTargetIp IP:127.0.0.1 \n",
          "TCP Socket Bind done", "Waiting for TCP incoming connections...", "UDP Socket Bind done",
          "Waiting for UDP incoming connections...", "DataIoMutex Init is Done\n",
          "Broadcast IP:127.255.255.255 \n"}) {
        EXPECT_TRUE(trace.Has(line)) << line;
    }
    uint8_t ip[4], mask[4];
    VaxoGetHostIp(ip);
    VaxoGetHostMask(mask);
    EXPECT_EQ(ToHex(ip, 4), "7F 00 00 01");
    EXPECT_EQ(ToHex(mask, 4), "FF 00 00 00");
    // At least 1 MiB, or 1048576 bytes.
    EXPECT_GE(VaxoGetUdpReceiveBufferSize(), 1 << 20);
}

TEST_F(TransportTest, RestartWithANewAddressChangesTheEnvelope) {
    // The prepared answer belongs to the simulator, so it outlasts the restart of the host.
    sim.core().setAnswer(0, 21, Hex("00 01"));
    VaxoNetClose();
    const uint8_t other[4] = {127, 0, 0, 5};
    StartLoopbackHost(other);
    tRecvCommandSet response{};
    ASSERT_EQ(ByIp(0, 21, Hex("00"), response), 0);
    VaxoFreeResponseData(&response);
    const auto sent = Requests(21);
    ASSERT_EQ(sent.size(), 1u);
    // Each request carries the address and port for the reply, so after the restart it must name
    // the new address.
    EXPECT_EQ(ToHex(sent[0].hostIp, 4), "7F 00 00 05");
    EXPECT_EQ(sent[0].replyPort, 9011);
}

TEST_F(TransportTest, OversizedPayloadIsNotSent) {
    const vaxosim::Device device = sim.core().device(0);
    // One byte over the limit: the 8987 in the trace means that 8986 bytes are still allowed.
    std::vector<uint8_t> tooLong(VAXO_MAX_PAYLOAD + 1, 0);
    VaxoSendMessage(device.ip, 1, tooLong.data(), static_cast<int>(tooLong.size()));
    EXPECT_TRUE(trace.Has("Payload of 8987 bytes not sent"));

    // A message sent afterwards arrives, and it is the only one.
    const uint8_t data[1] = {0};
    const tCommandSet command{13, data, 1};
    tOutCommandStream frame{};
    ASSERT_EQ(VaxoBuildFrame(&command, &frame), 0);
    VaxoSendMessage(device.ip, 1, frame.buffer, frame.length);
    VaxoFreeFrame(&frame);
    // Waiting for the later message first gives a wrongly sent one time to arrive, so the count of
    // 1 means something.
    ASSERT_TRUE(WaitForRequests(13, 1));
    EXPECT_EQ(sim.core().requests().size(), 1u);
}

TEST_F(TransportTest, NothingArrivingIsASecondOfSilence) {
    // Both transports must wait about a second and return 0, each leaving one timeout line in the
    // trace.
    for (int useTcp : {0, 1}) {
        uint8_t buffer[64];
        const auto start = Clock::now();
        EXPECT_EQ(VaxoReceiveMessage(useTcp, buffer, sizeof buffer), 0);
        const double seconds = SecondsSince(start);
        EXPECT_GE(seconds, 0.95);
        EXPECT_LE(seconds, 1.5);
    }
    EXPECT_EQ(trace.Count("Select timeout\n"), 2);
}

// A reply connection is read once: what the device sends after that read is lost with it.
TEST_F(TransportTest, ReplyConnectionIsReadOnce) {
    std::thread device([] {
        const int s = ConnectToHostReplyPort();
        ASSERT_GE(s, 0);
        const Bytes first = Hex("56 41 58 4F");
        // MSG_NOSIGNAL matters for the second send: the host may have closed the connection by
        // then, and SIGPIPE would end the whole test program.
        send(s, first.data(), first.size(), MSG_NOSIGNAL);
        // The gap keeps the second piece out of the host's first read, which must return just 4
        // bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        send(s, first.data(), first.size(), MSG_NOSIGNAL);
        close(s);
    });
    uint8_t buffer[64];
    EXPECT_EQ(VaxoReceiveMessage(1, buffer, sizeof buffer), 4);
    // Joined first, so both pieces have been sent before the host is asked again.
    device.join();
    EXPECT_EQ(VaxoReceiveMessage(1, buffer, sizeof buffer), 0)
        << "the rest went with the connection";
}

TEST_F(TransportTest, StartByHostNameKeepsWorking) {
    VaxoNetClose();
    trace.Clear();
    // The start by host name takes no arguments, so the mask is set beforehand.
    VaxoSetHostMask(kHostMask);
    VaxoNetInitByHostName();
    EXPECT_TRUE(trace.Has("DataIoMutex Init is Done\n"));
    EXPECT_EQ(VaxoNetIsBound(0), 1);
    EXPECT_EQ(VaxoNetIsBound(1), 1);
    // Whether the machine's name has an IPv4 address depends on its setup, so either trace line
    // will do.
    EXPECT_TRUE(trace.Has("IP:") || trace.Has("has no IPv4 address"));
}

}  // namespace
