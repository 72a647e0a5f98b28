// Median latency of by-MAC (UDP) and by-IP (TCP) exchanges against the simulator, beside a raw
// loop that moves the same bytes with the same socket pattern (one socket per message, the
// reply on the host's fixed port, the same waits) but without the protocol layer.
//   exchange_latency [--count 1000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "sim/vaxo_sim.h"

namespace {

// Each block is a handover of the reply ports: the protocol runs go first between StartHost and
// VaxoNetClose, then a RawHost takes the ports for the same number of raw trips and releases them
// at the end of the block.
constexpr int kBlock = 100;  // raw and protocol runs alternate in blocks, so drift hits both

sockaddr_in Address(const uint8_t ip[4], int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The four address bytes are already in network order, so they are copied as they are; only
    // the port needs htons.
    std::memcpy(&a.sin_addr, ip, 4);
    return a;
}

// The request exactly as the transport sends it.
std::vector<uint8_t> Message(int code, const std::vector<uint8_t>& data, int useTcp) {
    const tCommandSet command{code, data.data(), static_cast<int32_t>(data.size())};
    tOutCommandStream frame{};
    VaxoBuildFrame(&command, &frame);
    std::vector<uint8_t> message(VAXO_SEND_BUFFER_SIZE);
    const int n = VaxoBuildEnvelope(bench::kHostIp, useTcp, frame.buffer, frame.length,
                                    message.data(), static_cast<int>(message.size()));
    // The envelope is built from frame.buffer, so the frame can be freed only after that call.
    VaxoFreeFrame(&frame);
    // Cut to the bytes actually built, because the raw loop sends message.size() bytes.
    message.resize(static_cast<size_t>(n));
    return message;
}

// Owns the two reply sockets, UDP 9012 and TCP 9011. Construct it only while the protocol host is
// closed, since both need these ports.
struct RawHost {
    int udp = -1;
    int tcp = -1;
    RawHost() {
        int one = 1;
        udp = socket(AF_INET, SOCK_DGRAM, 0);
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        // Connections accepted in an earlier block may linger in TIME_WAIT on this port and would
        // otherwise make the bind fail.
        setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const uint8_t any[4] = {0, 0, 0, 0};
        sockaddr_in a = Address(any, 9012);
        bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a = Address(any, 9011);
        bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(tcp, 1);
    }
    ~RawHost() {
        close(udp);
        close(tcp);
    }
};

// False on a timeout after one second and on a poll error alike. A hang-up also counts as
// readable, so callers still check that recv returns more than 0.
bool WaitReadable(int s) {
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

// One raw round trip; returns false when no reply came.
bool RawRoundTrip(RawHost& host, const std::vector<uint8_t>& message, const uint8_t device[4],
                  int useTcp) {
    uint8_t buffer[1500];
    int s = socket(AF_INET, useTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    // By MAC the message is broadcast and `device` plays no part; by IP it goes to that device
    // alone.
    const sockaddr_in to = Address(useTcp ? device : bench::kBroadcast, useTcp ? 9001 : 9002);
    if (!useTcp) {
        int one = 1;
        // Must precede connect: the kernel refuses a broadcast destination on a socket without
        // this option.
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    send(s, message.data(), message.size(), MSG_NOSIGNAL);
    // The reply never comes back on this socket but on the host's fixed port, so it can be closed
    // before the wait.
    close(s);
    if (!useTcp) return WaitReadable(host.udp) && recv(host.udp, buffer, sizeof buffer, 0) > 0;
    if (!WaitReadable(host.tcp)) return false;
    // Over TCP the device opens its own connection for the reply; the first bytes read from it
    // count as the answer.
    const int c = accept(host.tcp, nullptr, nullptr);
    const bool ok = WaitReadable(c) && recv(c, buffer, sizeof buffer, 0) > 0;
    close(c);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = static_cast<int>(bench::Option(argc, argv, "--count", 1000));
    vaxosim::Simulator sim;
    sim.core().addSampleMatrix(1, 1, bench::kFirstDeviceIp);
    sim.core().setAnswer(0, 19, {0x00, 0x00, 0x05});
    if (sim.start() != 0) {
        std::fprintf(stderr, "the simulator could not bind its ports\n");
        return 1;
    }
    const vaxosim::Device tx = sim.core().device(0);
    const vaxosim::Device rx = sim.core().device(1);

    struct Series {
        const char* name;
        int useTcp;
        std::vector<double> protocol, raw;
        int failures = 0;
    } series[] = {{"by MAC (UDP)", 0, {}, {}}, {"by IP (TCP)", 1, {}, {}}};

    for (auto& s : series) {
        std::vector<uint8_t> data(rx.mac, rx.mac + 6);
        const int code = s.useTcp ? 19 : 82;
        if (s.useTcp) data = {0};
        // Built once, outside the timed part, so the raw figure holds socket work only.
        const std::vector<uint8_t> message = Message(code, data, s.useTcp);
        for (int done = 0; done < count; done += kBlock) {
            // The last block may be shorter: a count of 250 runs as 100, 100 and 50.
            const int n = std::min(kBlock, count - done);
            bench::StartHost();
            for (int i = 0; i < n; ++i) {
                const tCommandSet command{code, data.data(), static_cast<int32_t>(data.size())};
                tRecvCommandSet response{};
                const auto start = bench::Clock::now();
                const int result =
                    s.useTcp
                        ? VaxoTxExecuteByIp(tx.ip, &command, &response, code + 1)
                        : VaxoRxExecuteByMac(bench::kBroadcast, &command, &response, code + 1, 0);
                s.protocol.push_back(bench::Seconds(bench::Clock::now() - start) * 1e6);
                // A failed exchange still leaves its time in the median; protocol and raw failures
                // share one counter.
                s.failures += result != 0;
                VaxoFreeResponseData(&response);
            }
            VaxoNetClose();
            RawHost host;
            for (int i = 0; i < n; ++i) {
                const auto start = bench::Clock::now();
                s.failures += !RawRoundTrip(host, message, tx.ip, s.useTcp);
                s.raw.push_back(bench::Seconds(bench::Clock::now() - start) * 1e6);
            }
        }
    }
    sim.stop();

    std::printf("%-14s %14s %14s %8s %8s\n", "exchange", "protocol (us)", "raw loop (us)", "ratio",
                "failed");
    bool met = true;
    for (auto& s : series) {
        const double p = bench::Median(s.protocol), r = bench::Median(s.raw);
        std::printf("%-14s %14.1f %14.1f %8.2f %8d\n", s.name, p, r, p / r, s.failures);
        // One failure in either loop misses the target, whatever the ratio; medians of 120 and 80
        // us give 1.5, which still meets it.
        met = met && p / r <= 1.5 && s.failures == 0;
    }
    std::printf("median of %d each; target: ratio <= 1.5 for both: %s\n", count,
                met ? "met" : "NOT met");
    // A missed target shows only in the printed text, not in the exit status.
    return 0;
}
