// Socket layer of the simulated matrix: one UDP socket and one TCP listener serve every
// device; one thread polls them, hands whole requests to the SimCore and sends the answers
// when they fall due.
#include "protocol/internal/vaxo_socket.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <queue>

#include "protocol/vaxo_address.h"
#include "sim/vaxo_sim.h"

namespace vaxosim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kEnvelopeSize = 14;
constexpr size_t kFrameHeaderSize = 6;
// The largest request: envelope, frame header and a 16-bit body length.
constexpr size_t kMaxMessage = kEnvelopeSize + kFrameHeaderSize + 0xFFFF;
constexpr auto kIdleConnection = std::chrono::seconds(2);
constexpr auto kReplyConnectLimit = std::chrono::seconds(2);
constexpr int kDatagramsPerWake = 256;  // so a flood of datagrams cannot starve the rest
constexpr int kListenBacklog = 64;
constexpr size_t kSendBatch = 64;  // datagrams per sendmmsg call

bool IsLoopback(const uint8_t ip[4]) {
    return ip[0] == 127;
}

void CloseFd(VaxoSocket& fd) {
    VaxoSocketClose(fd);
    fd = kVaxoNoSocket;
}

std::string LastErrorText() {
    return VaxoSocketErrorText(VaxoSocketLastError());
}

// Starts the socket layer once per process (Winsock counts its users; nothing elsewhere).
struct SocketLayer {
    SocketLayer() { VaxoSocketStartup(); }
    ~SocketLayer() { VaxoSocketCleanup(); }
};

// Length of the whole request once its envelope and frame header are in; 0 before that.
size_t WholeMessageLength(const std::vector<uint8_t>& b) {
    if (b.size() < kEnvelopeSize + kFrameHeaderSize) return 0;
    return kEnvelopeSize + kFrameHeaderSize + (static_cast<size_t>(b[17]) << 8 | b[18]);
}

// An accepted request connection still being read.
struct Inbound {
    VaxoSocket fd = kVaxoNoSocket;
    uint8_t local[4] = {};
    std::vector<uint8_t> bytes;
    Clock::time_point lastActivity;
};

// An answer waiting for its time.
struct Scheduled {
    Clock::time_point due;
    uint64_t sequence;  // creation order: keeps the messages of one request in order
    Outgoing message;
};

struct LaterFirst {
    bool operator()(const Scheduled& a, const Scheduled& b) const {
        if (a.due != b.due) return a.due > b.due;
        return a.sequence > b.sequence;
    }
};

}  // namespace

struct Simulator::Impl {
    SocketLayer socketLayer;
    Options options;
    SimCore core;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    VaxoSocket udpFd = kVaxoNoSocket;
    VaxoSocket tcpFd = kVaxoNoSocket;
    VaxoSocket wakeFds[2] = {kVaxoNoSocket, kVaxoNoSocket};  // [0] read, [1] write

    // Serving thread only.
    std::vector<uint8_t> datagram = std::vector<uint8_t>(kMaxMessage);
    std::vector<Inbound> inbound;
    std::priority_queue<Scheduled, std::vector<Scheduled>, LaterFirst> scheduled;
    uint64_t nextSequence = 0;
    // TCP answers leave one connection at a time, in order; `replyFd` is the one connecting.
    std::deque<Outgoing> tcpReplies;
    VaxoSocket replyFd = kVaxoNoSocket;
    Clock::time_point replyDeadline;
    std::FILE* requestLog = nullptr;

    void closeAll() {
        for (Inbound& c : inbound) CloseFd(c.fd);
        inbound.clear();
        CloseFd(replyFd);
        tcpReplies.clear();
        scheduled = {};
        CloseFd(udpFd);
        CloseFd(tcpFd);
        CloseFd(wakeFds[0]);
        CloseFd(wakeFds[1]);
        if (requestLog) std::fclose(requestLog);
        requestLog = nullptr;
    }

    int openSockets();
    void serve();
    void serveRequest(const uint8_t* bytes, size_t length, bool tcp, const uint8_t local[4]);
    void readDatagrams();
    void acceptConnections();
    bool readInbound(Inbound& c);  // false when the connection is finished
    void sendDue(Clock::time_point now);
    bool allowedDestination(const Outgoing& o);
    void sendUdp(const Outgoing& o);
    void sendUdpBatch(const std::vector<Outgoing>& batch);
    void startTcpReply();
    void finishTcpReply();
};

int Simulator::Impl::openSockets() {
    if (!options.requestLogPath.empty()) {
        requestLog = std::fopen(options.requestLogPath.c_str(), "wb");
        if (!requestLog) {
            std::fprintf(stderr, "vaxo-sim: cannot write %s: %s\n", options.requestLogPath.c_str(),
                         std::strerror(errno));
            return -1;
        }
    }
    if (VaxoSocketWakeOpen(wakeFds) != 0) {
        std::fprintf(stderr, "vaxo-sim: wake-up channel failed: %s\n", LastErrorText().c_str());
        return -1;
    }

    const std::string bindText = VaxoIpText(options.bindIp);
    udpFd = VaxoSocketOpen(0);
    if (udpFd == kVaxoNoSocket) {
        std::fprintf(stderr, "vaxo-sim: UDP socket failed: %s\n", LastErrorText().c_str());
        return -1;
    }
    if (VaxoSocketBind(udpFd, options.bindIp, options.udpPort, false) != 0) {
        std::fprintf(stderr, "vaxo-sim: cannot bind UDP %s:%d: %s\n", bindText.c_str(),
                     options.udpPort, LastErrorText().c_str());
        return -1;
    }
#ifdef _WIN32
    // Reads there have no "don't wait" flag.
    VaxoSocketSetNonBlocking(udpFd);
#endif

    tcpFd = VaxoSocketOpen(1);
    if (tcpFd == kVaxoNoSocket) {
        std::fprintf(stderr, "vaxo-sim: TCP socket failed: %s\n", LastErrorText().c_str());
        return -1;
    }
    if (VaxoSocketBind(tcpFd, options.bindIp, options.tcpPort, true) != 0 ||
        VaxoSocketListen(tcpFd, kListenBacklog) != 0) {
        std::fprintf(stderr, "vaxo-sim: cannot listen on TCP %s:%d: %s\n", bindText.c_str(),
                     options.tcpPort, LastErrorText().c_str());
        return -1;
    }
    VaxoSocketSetNonBlocking(tcpFd);
    return 0;
}

void Simulator::Impl::serve() {
    std::vector<VaxoPollEntry> fds;
    while (!stopping.load()) {
        const Clock::time_point now = Clock::now();
        sendDue(now);

        // Sleep until the next answer falls due, a connection goes idle, or a socket stirs.
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (!scheduled.empty()) wake = std::min(wake, scheduled.top().due);
        for (const Inbound& c : inbound) wake = std::min(wake, c.lastActivity + kIdleConnection);
        if (replyFd != kVaxoNoSocket) wake = std::min(wake, replyDeadline);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int timeout = static_cast<int>(std::max<decltype(waitMs)>(0, waitMs));

        fds.clear();
        fds.push_back({wakeFds[0], POLLIN, 0});
        fds.push_back({udpFd, POLLIN, 0});
        fds.push_back({tcpFd, POLLIN, 0});
        fds.push_back({replyFd, POLLOUT, 0});  // an entry without a socket is skipped
        for (const Inbound& c : inbound) fds.push_back({c.fd, POLLIN, 0});

        const int ready = VaxoSocketPoll(fds.data(), static_cast<int>(fds.size()), timeout);
        if (ready < 0) {
            std::fprintf(stderr, "vaxo-sim: poll failed: %s\n", LastErrorText().c_str());
            break;
        }
        if (stopping.load()) break;

        if (fds[0].revents) VaxoSocketWakeDrain(wakeFds[0]);
        if (fds[3].revents) finishTcpReply();

        // Inbound connections first: their poll slots follow the fixed ones in this order.
        const Clock::time_point afterPoll = Clock::now();
        std::vector<Inbound> kept;
        kept.reserve(inbound.size());
        for (size_t i = 0; i < inbound.size(); ++i) {
            Inbound& c = inbound[i];
            bool open = true;
            if (fds[4 + i].revents) {
                open = readInbound(c);
            } else if (afterPoll - c.lastActivity >= kIdleConnection) {
                open = false;  // an idle request connection is given up
            }
            if (open) {
                kept.push_back(std::move(c));
            } else {
                CloseFd(c.fd);
            }
        }
        inbound = std::move(kept);

        if (fds[1].revents) readDatagrams();
        if (fds[2].revents) acceptConnections();
        if (replyFd != kVaxoNoSocket && Clock::now() >= replyDeadline) {
            const Outgoing& o = tcpReplies.front();
            std::fprintf(stderr, "vaxo-sim: TCP answer to %s:%u gave up: no connection\n",
                         VaxoIpText(o.to).c_str(), o.toPort);
            CloseFd(replyFd);
            tcpReplies.pop_front();
            startTcpReply();
        }
    }
    running.store(false);
}

void Simulator::Impl::serveRequest(const uint8_t* bytes, size_t length, bool tcp,
                                   const uint8_t local[4]) {
    ReceivedRequest rec;
    rec.code = -1;
    if (requestLog) {
        std::fputs(tcp ? "tcp" : "udp", requestLog);
        for (size_t i = 0; i < length; ++i) std::fprintf(requestLog, " %02X", bytes[i]);
        std::fputc('\n', requestLog);
        std::fflush(requestLog);
    }
    std::vector<Outgoing> answers = core.handle(bytes, length, tcp, local, &rec);
    if (!options.quiet) {
        if (rec.code < 0) {
            std::fprintf(stderr, "vaxo-sim: %s: %zu bytes ignored (not a request)\n",
                         tcp ? "tcp" : "udp", length);
        } else if (rec.device < 0) {
            std::fprintf(stderr, "vaxo-sim: %s code %d from %s:%u, device -: %zu answer(s)\n",
                         tcp ? "tcp" : "udp", rec.code, VaxoIpText(rec.hostIp).c_str(),
                         rec.replyPort, answers.size());
        } else {
            const Device d = core.device(rec.device);
            std::fprintf(
                stderr, "vaxo-sim: %s code %d from %s:%u, device %d \"%s\" %s: %zu answer(s)\n",
                tcp ? "tcp" : "udp", rec.code, VaxoIpText(rec.hostIp).c_str(), rec.replyPort,
                rec.device, d.nameText().c_str(), VaxoIpText(d.ip).c_str(), answers.size());
        }
    }
    const Clock::time_point now = Clock::now();
    for (Outgoing& o : answers) {
        const Clock::time_point due = now + std::chrono::milliseconds(std::max(o.delayMs, 0));
        scheduled.push(Scheduled{due, nextSequence++, std::move(o)});
    }
}

void Simulator::Impl::readDatagrams() {
    const uint8_t noLocal[4] = {};
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        bool nothing = false;
        const int n =
            VaxoSocketRecvNow(udpFd, datagram.data(), static_cast<int>(datagram.size()), &nothing);
        if (n < 0) {
            if (!nothing) {
                std::fprintf(stderr, "vaxo-sim: UDP receive failed: %s\n", LastErrorText().c_str());
            }
            return;
        }
        serveRequest(datagram.data(), static_cast<size_t>(n), false, noLocal);
    }
}

void Simulator::Impl::acceptConnections() {
    for (;;) {
        uint8_t peer[4];
        const VaxoSocket fd = VaxoSocketAccept(tcpFd, peer);
        if (fd == kVaxoNoSocket) {
            const int error = VaxoSocketLastError();
            if (!VaxoSocketWouldBlock(error)) {
                std::fprintf(stderr, "vaxo-sim: accept failed: %s\n", VaxoSocketErrorText(error));
            }
            return;
        }
        Inbound c;
        c.fd = fd;
        c.lastActivity = Clock::now();
        // The local address the host connected to tells which device it addressed.
        VaxoSocketLocalIp(fd, c.local);
        VaxoSocketSetNonBlocking(fd);
        inbound.push_back(std::move(c));
    }
}

bool Simulator::Impl::readInbound(Inbound& c) {
    uint8_t chunk[4096];
    bool nothing = false;
    const int n = VaxoSocketRecvNow(c.fd, chunk, sizeof chunk, &nothing);
    if (n < 0) {
        if (nothing) return true;
        return false;  // a reset connection carries no request worth answering
    }
    if (n == 0) {
        if (!c.bytes.empty()) serveRequest(c.bytes.data(), c.bytes.size(), true, c.local);
        return false;
    }
    c.bytes.insert(c.bytes.end(), chunk, chunk + n);
    c.lastActivity = Clock::now();
    const size_t whole = WholeMessageLength(c.bytes);
    if ((whole != 0 && c.bytes.size() >= whole) || c.bytes.size() >= kMaxMessage) {
        serveRequest(c.bytes.data(), c.bytes.size(), true, c.local);
        return false;
    }
    return true;
}

bool Simulator::Impl::allowedDestination(const Outgoing& o) {
    if (IsLoopback(o.to) || core.allowNonLoopback()) return true;
    std::fprintf(stderr, "vaxo-sim: refusing to send to %s outside 127.0.0.0/8\n",
                 VaxoIpText(o.to).c_str());
    return false;
}

void Simulator::Impl::sendDue(Clock::time_point now) {
    // Answers due together (a large site answering one query) leave in batches: one system
    // call per datagram would make the simulator, not the host, the pace of a big scan.
    std::vector<Outgoing> batch;
    while (!scheduled.empty() && scheduled.top().due <= now) {
        // priority_queue::top is const; the element is popped right after the move.
        Outgoing o = std::move(const_cast<Scheduled&>(scheduled.top()).message);
        scheduled.pop();
        if (!allowedDestination(o)) continue;
        if (o.tcp) {
            tcpReplies.push_back(std::move(o));
            if (replyFd == kVaxoNoSocket) startTcpReply();
        } else {
            batch.push_back(std::move(o));
            if (batch.size() == kSendBatch) {
                sendUdpBatch(batch);
                batch.clear();
            }
        }
    }
    sendUdpBatch(batch);
}

void Simulator::Impl::sendUdpBatch(const std::vector<Outgoing>& batch) {
    size_t next = 0;
#if defined(IP_PKTINFO) && defined(__linux__)
    std::vector<VaxoSendFromMessage> slots(batch.size());
    std::vector<mmsghdr> messages(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const Outgoing& o = batch[i];
        slots[i].fill(o.bytes.data(), static_cast<int>(o.bytes.size()), o.from, o.to, o.toPort);
        messages[i].msg_hdr = slots[i].msg;
        messages[i].msg_len = 0;
    }
    while (next < batch.size()) {
        const int sent = ::sendmmsg(udpFd, messages.data() + next,
                                    static_cast<unsigned>(batch.size() - next), MSG_NOSIGNAL);
        if (sent <= 0) {
            // The datagram that failed goes alone, so that its error is reported.
            sendUdp(batch[next++]);
        } else {
            next += static_cast<size_t>(sent);
        }
    }
#endif
    for (; next < batch.size(); ++next) sendUdp(batch[next]);
}

void Simulator::Impl::sendUdp(const Outgoing& o) {
    // From the device's own address; where the platform cannot choose it, from any.
    if (VaxoSocketSendToFrom(udpFd, o.bytes.data(), static_cast<int>(o.bytes.size()), o.from, o.to,
                             o.toPort) >= 0)
        return;
    if (VaxoSocketSendTo(udpFd, o.bytes.data(), static_cast<int>(o.bytes.size()), o.to, o.toPort) <
        0) {
        std::fprintf(stderr, "vaxo-sim: UDP answer to %s:%u failed: %s\n", VaxoIpText(o.to).c_str(),
                     o.toPort, LastErrorText().c_str());
    }
}

// Opens the connection for the oldest waiting TCP answer, from the device's own address.
void Simulator::Impl::startTcpReply() {
    while (!tcpReplies.empty() && replyFd == kVaxoNoSocket) {
        const Outgoing& o = tcpReplies.front();
        VaxoSocket fd = VaxoSocketOpen(1);
        if (fd == kVaxoNoSocket) {
            std::fprintf(stderr, "vaxo-sim: TCP socket failed: %s\n", LastErrorText().c_str());
            tcpReplies.pop_front();
            continue;
        }
#ifdef IP_BIND_ADDRESS_NO_PORT
        // Leave the port to connect(): it may reuse one whose old connection to another peer
        // is in TIME_WAIT, where bind() alone would search past tens of thousands of them
        // during a firmware upload.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
#endif
        if (VaxoSocketBind(fd, o.from, 0, false) != 0 && !options.quiet) {
            std::fprintf(stderr, "vaxo-sim: cannot answer from %s: %s\n",
                         VaxoIpText(o.from).c_str(), LastErrorText().c_str());
        }
        VaxoSocketSetNonBlocking(fd);
        if (VaxoSocketConnectStart(fd, o.to, o.toPort) == 0) {
            replyFd = fd;
            replyDeadline = Clock::now() + kReplyConnectLimit;
            return;
        }
        if (!options.quiet) {
            std::fprintf(stderr, "vaxo-sim: TCP answer to %s:%u failed: %s\n",
                         VaxoIpText(o.to).c_str(), o.toPort, LastErrorText().c_str());
        }
        CloseFd(fd);
        tcpReplies.pop_front();
    }
}

// The connection is writable (or failed): send the answer in one piece and close.
void Simulator::Impl::finishTcpReply() {
    if (replyFd == kVaxoNoSocket || tcpReplies.empty()) return;
    const Outgoing& o = tcpReplies.front();
    const int error = VaxoSocketPendingError(replyFd);
    if (error != 0) {
        if (!options.quiet) {
            std::fprintf(stderr, "vaxo-sim: TCP answer to %s:%u failed: %s\n",
                         VaxoIpText(o.to).c_str(), o.toPort, VaxoSocketErrorText(error));
        }
    } else if (VaxoSocketSend(replyFd, o.bytes.data(), static_cast<int>(o.bytes.size())) !=
               static_cast<int>(o.bytes.size())) {
        std::fprintf(stderr, "vaxo-sim: TCP answer to %s:%u not sent whole\n",
                     VaxoIpText(o.to).c_str(), o.toPort);
    }
    CloseFd(replyFd);
    tcpReplies.pop_front();
    startTcpReply();
}

Simulator::Simulator() : Simulator(Options{}) {}

Simulator::Simulator(const Options& options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
}

Simulator::~Simulator() {
    stop();
}

int Simulator::start() {
    if (impl_->running.load()) return 0;
    if (impl_->openSockets() != 0) {
        impl_->closeAll();
        return -1;
    }
    impl_->stopping.store(false);
    impl_->running.store(true);
    impl_->thread = std::thread([this] { impl_->serve(); });
    return 0;
}

void Simulator::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->stopping.store(true);
    VaxoSocketWakeSignal(impl_->wakeFds[1]);
    impl_->thread.join();
    impl_->closeAll();
    impl_->running.store(false);
}

bool Simulator::running() const {
    return impl_->running.load();
}

SimCore& Simulator::core() {
    return impl_->core;
}

}  // namespace vaxosim
