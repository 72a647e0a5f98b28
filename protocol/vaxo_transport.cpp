#include "protocol/vaxo_transport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "protocol/internal/vaxo_data_io.h"
#include "protocol/internal/vaxo_socket.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_link.h"
#include "trace/vaxo_trace.h"

#ifndef _WIN32
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#else
#include <ws2tcpip.h>
#endif

namespace {

// Room for the answers of 20,000 devices arriving at once: Linux charges about 800 bytes of
// receive buffer for each small datagram.
constexpr int kUdpReceiveBuffer = 16 * 1024 * 1024;
constexpr int kConnectTimeoutMs = 1000;
constexpr int kReceiveTimeoutMs = 1000;

// True (and traced) when a reply comes from another address than the one expected; the
// caller drops it and goes on waiting. A null expectation accepts every sender.
bool IsStranger(const uint8_t from[4], const uint8_t expected[4]) {
    if (!expected || std::memcmp(from, expected, 4) == 0) return false;
    VaxoLog("Reply from %u.%u.%u.%u ignored: expected %u.%u.%u.%u\n", from[0], from[1], from[2],
            from[3], expected[0], expected[1], expected[2], expected[3]);
    return true;
}

// A failed wait counts as nothing arrived.
int WaitFailed() {
    VaxoLog("ERROR at %s[%d]\n", "DataRead", VaxoSocketLastError());
    return 0;
}

int RemainingMs(VaxoLink::Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `socket` has something to read; false when the wait timed out or failed (both
// traced), which the reads report as nothing read.
bool WaitToRead(VaxoSocket socket, VaxoLink::Deadline deadline) {
    const int ready =
        socket == kVaxoNoSocket ? -1 : VaxoSocketWaitReadable(socket, RemainingMs(deadline));
    if (ready < 0) {
        WaitFailed();
        return false;
    }
    if (ready == 0) {
        VaxoLog("Select timeout\n");
        return false;
    }
    return true;
}

// The host's own sockets: the reply ports bound on every address, one socket per message sent.
class SocketLink : public VaxoLink {
  public:
    ~SocketLink() override { closeReplyPorts(); }

    int startup() override { return VaxoSocketStartup(); }
    void cleanup() override { VaxoSocketCleanup(); }

    void openReplyPort(int useTcp) override {
        const char* kind = useTcp ? "TCP" : "UDP";
        VaxoSocket socket = VaxoSocketOpen(useTcp);
        if (socket == kVaxoNoSocket) {
            VaxoLog("Could not create socket : %d", VaxoSocketLastError());
            return;
        }
        const bool bound =
            VaxoSocketBindAny(socket, useTcp ? VAXO_HOST_TCP_PORT : VAXO_HOST_UDP_PORT, useTcp) ==
            0;
        if (!bound)
            VaxoLog("%s Socket Bind failed with error code : %d", kind, VaxoSocketLastError());
        VaxoLog("%s Socket Bind done", kind);
        if (useTcp) {
            VaxoSocketListen(socket, 1);
            m_tcpListener = socket;
            m_tcpBound = bound;
        } else {
            const int granted = VaxoSocketSetReceiveBuffer(socket, kUdpReceiveBuffer);
            // Less than asked is no failure: a site of a few thousand devices still fits.
            VaxoLog("UDP receive buffer: %d bytes granted, %d asked%s\n", granted,
                    kUdpReceiveBuffer,
                    granted < kUdpReceiveBuffer ? " (limited by the system)" : "");
            m_udpBufferSize = granted;
            m_udpSocket = socket;
            m_udpBound = bound;
        }
        VaxoLog("Waiting for %s incoming connections...", kind);
    }

    void closeReplyPorts() override {
        VaxoSocketClose(m_tcpListener.exchange(kVaxoNoSocket));
        VaxoSocketClose(m_udpSocket.exchange(kVaxoNoSocket));
        m_tcpBound = false;
        m_udpBound = false;
        m_udpBufferSize = 0;
    }

    bool bound(int useTcp) const override { return useTcp ? m_tcpBound : m_udpBound; }
    int udpBufferSize() const override { return m_udpBufferSize; }

    int send(const uint8_t destination[4], uint16_t port, int useTcp, const uint8_t* envelope,
             int envelopeLength, const uint8_t* payload, int length) override {
        VaxoSocket socket = VaxoSocketOpen(useTcp);
        if (socket == kVaxoNoSocket) {
            const int error = VaxoSocketLastError();
            VaxoLog(
                useTcp ? "Could not create TCP socket : %d" : "Could not create UDP socket : %d",
                error);
            VaxoSetLastError(VAXO_ERROR_SEND, "no socket to send with (error %d)", error);
            return -1;
        }
        if (VaxoSocketConnect(socket, destination, port, useTcp, kConnectTimeoutMs) != 0) {
            VaxoLog("connect error");
            VaxoSocketClose(socket);
            VaxoSetLastError(VAXO_ERROR_SEND, "cannot reach %u.%u.%u.%u:%u (%s)", destination[0],
                             destination[1], destination[2], destination[3], port,
                             useTcp ? "no connection within 1 s" : "connect refused");
            return -1;
        }
        if (useTcp) VaxoLog("result = %d\n", 1);
        // The envelope goes out in front of the payload in the same send call, without copying
        // the payload (a firmware chunk is 8 KiB) into a buffer of its own first.
        int result = 0;
        if (VaxoSocketSendPair(socket, envelope, envelopeLength, payload, length) < 0) {
            const int error = VaxoSocketLastError();
            VaxoLog("Send failed");
            VaxoSetLastError(VAXO_ERROR_SEND, "sending to %u.%u.%u.%u:%u failed (error %d)",
                             destination[0], destination[1], destination[2], destination[3], port,
                             error);
            result = -1;
        }
        VaxoSocketClose(socket);
        return result;
    }

    int receive(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size,
                Deadline deadline) override {
        const VaxoSocket socket = useTcp ? m_tcpListener.load() : m_udpSocket.load();
        for (;;) {
            if (!WaitToRead(socket, deadline)) return 0;
            if (!useTcp) {
                uint8_t from[4] = {};
                const int count = VaxoSocketRecvFrom(socket, buffer, size, from);
                if (count < 0) {
                    VaxoLog("recvfrom() failed with error code : %d", VaxoSocketLastError());
                    return count;
                }
                if (IsStranger(from, expectedPeer)) continue;
                VaxoLog("recv data size:%d \n", count);
                return count;
            }
            uint8_t peer[4] = {};
            VaxoSocket connection = VaxoSocketAccept(socket, peer);
            // No connection to read from: the read fails.
            if (connection == kVaxoNoSocket) return -1;
            if (IsStranger(peer, expectedPeer)) {
                VaxoSocketClose(connection);
                continue;
            }
            // A device that connects and then says nothing must not hold the exchange forever.
            // Waiting for its first bytes is still the wait: a failure there returns 0 like the
            // wait for the connection; only the read itself returns a negative count.
            const int readable = VaxoSocketWaitReadable(connection, kReceiveTimeoutMs);
            const int count = readable > 0   ? VaxoSocketRecv(connection, buffer, size)
                              : readable < 0 ? WaitFailed()
                                             : 0;
            VaxoSocketClose(connection);
            return count;
        }
    }

    int receiveDatagrams(uint8_t* buffers, int size, int* lengths, int count, Deadline deadline,
                         uint8_t* sources) override {
        const VaxoSocket socket = m_udpSocket.load();
        for (;;) {
            if (!WaitToRead(socket, deadline)) return 0;
            const int read = VaxoSocketRecvBatch(socket, buffers, size, lengths, count, sources);
            if (read < 0) {
                VaxoLog("recvfrom() failed with error code : %d", VaxoSocketLastError());
                return read;
            }
            for (int i = 0; i < read; ++i) VaxoLog("recv data size:%d \n", lengths[i]);
            if (read > 0) return read;
            // Woken with nothing to read: the rest of the wait still stands.
        }
    }

  private:
    std::atomic<VaxoSocket> m_tcpListener{kVaxoNoSocket};
    std::atomic<VaxoSocket> m_udpSocket{kVaxoNoSocket};
    std::atomic<bool> m_tcpBound{false};
    std::atomic<bool> m_udpBound{false};
    std::atomic<int> m_udpBufferSize{0};
};

}  // namespace

struct VaxoTransportState {
    explicit VaxoTransportState(std::unique_ptr<VaxoLink> withLink)
        : link(withLink ? std::move(withLink) : std::make_unique<SocketLink>()) {}

    // Addresses are kept as their four octets packed into one word (first octet in the lowest
    // byte), so that sending threads can read them while the page thread changes them.
    std::atomic<uint32_t> hostIp{0};
    std::atomic<uint32_t> hostMask{0};
    std::atomic<uint32_t> broadcastIp{0};
    std::unique_ptr<VaxoLink> link;
    // Held from before a request is sent until its answer has been judged; also while the
    // host address or mask is read and while the sockets are closed.
    std::mutex exchange;
};

namespace {

// The process's own transport lives as long as the process; a device session has one of its
// own.
VaxoTransportState& ProcessTransport() {
    static VaxoTransportState* state = new VaxoTransportState(nullptr);
    return *state;
}
thread_local VaxoTransportState* t_transport = nullptr;

VaxoTransportState& Net() {
    return t_transport ? *t_transport : ProcessTransport();
}

uint32_t Pack(const uint8_t ip[4]) {
    uint32_t word;
    std::memcpy(&word, ip, 4);
    return word;
}

void Unpack(uint32_t word, uint8_t out[4]) {
    std::memcpy(out, &word, 4);
}

bool StartSocketLayer() {
    VaxoLog("\nInitialising Winsock...");
    const int error = Net().link->startup();
    if (error != 0) {
        VaxoLog("Failed. Error Code : %d", error);
        return false;
    }
    VaxoLog("Initialised.\n");
    return true;
}

void OpenSocketsAndLock() {
    // A second start without a close must not leak the old sockets or collide with itself.
    Net().link->closeReplyPorts();
    Net().link->openReplyPort(1);
    Net().link->openReplyPort(0);
    VaxoLog("DataIoMutex Init is Done\n");
}

VaxoLink::Deadline After(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

void VaxoNetInit(const uint8_t hostIp[4]) {
    if (!StartSocketLayer()) return;
    Net().hostIp = Pack(hostIp);
    VaxoLog("pTargetIp IP:%d.%d.%d.%d \n", hostIp[0], hostIp[1], hostIp[2], hostIp[3]);
    OpenSocketsAndLock();
}

void VaxoNetInitByHostName() {
    if (!StartSocketLayer()) return;
    char name[255] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (gethostname(name, sizeof name - 1) == 0 &&
        getaddrinfo(name, nullptr, &hints, &answer) == 0 && answer) {
        uint8_t first[4];
        std::memcpy(first, &reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr, 4);
        Net().hostIp = Pack(first);
        VaxoLog("IP:%d.%d.%d.%d \n", first[0], first[1], first[2], first[3]);
        int index = 0;
        for (addrinfo* entry = answer; entry; entry = entry->ai_next) {
            uint8_t ip[4];
            std::memcpy(ip, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            char dotted[16];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            VaxoLog("name:%s, type:%d, Address %d : %s\n", name, entry->ai_family, index++, dotted);
        }
    } else {
        // Keep the address we had: an unresolvable name is not worth failing start-up for.
        VaxoLog("Host name \"%s\" has no IPv4 address\n", name);
    }
    if (answer) freeaddrinfo(answer);
    OpenSocketsAndLock();
}

void VaxoNetClose() {
    {
        std::lock_guard<std::mutex> lock(Net().exchange);
        Net().link->closeReplyPorts();
    }
    Net().link->cleanup();
}

void VaxoSetBroadcastIp(const uint8_t broadcastIp[4]) {
    Net().broadcastIp = Pack(broadcastIp);
    VaxoLog("Broadcast IP:%d.%d.%d.%d \n", broadcastIp[0], broadcastIp[1], broadcastIp[2],
            broadcastIp[3]);
}

void VaxoSetHostMask(const uint8_t mask[4]) {
    Net().hostMask = Pack(mask);
}

void VaxoGetHostIp(uint8_t out[4]) {
    std::lock_guard<std::mutex> lock(Net().exchange);
    Unpack(Net().hostIp, out);
}

void VaxoGetHostMask(uint8_t out[4]) {
    std::lock_guard<std::mutex> lock(Net().exchange);
    Unpack(Net().hostMask, out);
}

void VaxoGetBroadcastIp(uint8_t out[4]) {
    Unpack(Net().broadcastIp, out);
}

int VaxoNetIsBound(int useTcp) {
    return Net().link->bound(useTcp) ? 1 : 0;
}

int VaxoGetUdpReceiveBufferSize() {
    return Net().link->udpBufferSize();
}

void VaxoResolveDestination(const uint8_t target[4], int useTcp, const uint8_t broadcastIp[4],
                            uint8_t outIp[4], uint16_t* outPort) {
    const bool redirect = !useTcp && target[0] == 255 && broadcastIp[0] != 0;
    std::memcpy(outIp, redirect ? broadcastIp : target, 4);
    *outPort = static_cast<uint16_t>(useTcp ? VAXO_DEVICE_TCP_PORT : VAXO_DEVICE_UDP_PORT);
}

int VaxoBuildEnvelope(const uint8_t hostIp[4], int useTcp, const uint8_t* payload, int length,
                      uint8_t* out, int outSize) {
    if (length < 0 || length > VAXO_MAX_PAYLOAD || outSize < length + VAXO_ENVELOPE_SIZE) return -1;
    const int replyPort = useTcp ? VAXO_HOST_TCP_PORT : VAXO_HOST_UDP_PORT;
    std::memcpy(out, "VAXO_CMD", 8);
    std::memcpy(out + 8, hostIp, 4);
    out[12] = static_cast<uint8_t>(replyPort >> 8);
    out[13] = static_cast<uint8_t>(replyPort & 0xFF);
    if (length > 0) std::memcpy(out + VAXO_ENVELOPE_SIZE, payload, static_cast<size_t>(length));
    return length + VAXO_ENVELOPE_SIZE;
}

void VaxoSendMessage(const uint8_t target[4], int useTcp, const uint8_t* payload, int length) {
    VaxoTrySendMessage(target, useTcp, payload, length);
}

int VaxoTrySendMessage(const uint8_t target[4], int useTcp, const uint8_t* payload, int length) {
    if (length < 0 || length > VAXO_MAX_PAYLOAD) {
        VaxoLog("Payload of %d bytes not sent: at most %d fit in one message\n", length,
                VAXO_MAX_PAYLOAD);
        VaxoSetLastError(VAXO_ERROR_SEND, "a request of %d bytes is too long to send", length);
        return -1;
    }
    uint8_t broadcast[4];
    Unpack(Net().broadcastIp, broadcast);
    uint8_t destination[4];
    uint16_t port = 0;
    VaxoResolveDestination(target, useTcp, broadcast, destination, &port);
    uint8_t envelope[VAXO_ENVELOPE_SIZE];
    uint8_t host[4];
    Unpack(Net().hostIp, host);
    VaxoBuildEnvelope(host, useTcp, nullptr, 0, envelope, sizeof envelope);
    return Net().link->send(destination, port, useTcp, envelope, sizeof envelope, payload, length);
}

int VaxoReceiveMessage(int useTcp, uint8_t* buffer, int size) {
    return VaxoReceiveMessageWithin(useTcp, nullptr, buffer, size, kReceiveTimeoutMs);
}

int VaxoReceiveMessageFrom(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size) {
    return VaxoReceiveMessageWithin(useTcp, expectedPeer, buffer, size, kReceiveTimeoutMs);
}

int VaxoReceiveDatagramsWithin(uint8_t* buffers, int size, int* lengths, int count, int timeoutMs,
                               uint8_t* sources) {
    return Net().link->receiveDatagrams(buffers, size, lengths, count, After(timeoutMs), sources);
}

int VaxoReceiveMessageWithin(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size,
                             int timeoutMs) {
    return Net().link->receive(useTcp, expectedPeer, buffer, size, After(timeoutMs));
}

VaxoTransportState* VaxoNewTransport(std::unique_ptr<VaxoLink> link) {
    return new VaxoTransportState(std::move(link));
}

void VaxoDeleteTransport(VaxoTransportState* state) {
    delete state;
}

VaxoTransportState* VaxoUseTransport(VaxoTransportState* state) {
    return std::exchange(t_transport, state);
}

std::mutex& VaxoExchangeLock() {
    return Net().exchange;
}
