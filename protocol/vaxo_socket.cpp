#include "protocol/internal/vaxo_socket.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <ws2tcpip.h>
#include <mswsock.h>
// clang-format on
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

sockaddr_in MakeAddress(const uint8_t ip[4], int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The four bytes already stand in network order and are copied unchanged, while the port needs
    // htons: 9001 goes out as 23 29.
    std::memcpy(&address.sin_addr, ip, 4);
    return address;
}

// Returns 1 when the socket is ready, 0 on timeout and -1 on error. Ready means that the next call
// will not block, not that it will succeed: a closed or broken connection counts as well.
int WaitFor(VaxoSocket socket, bool forWrite, int timeoutMs) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
#else
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int n = poll(&entry, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;  // a signal is no reason to give up the wait
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
#endif
}

void SetNonBlocking(VaxoSocket socket, bool on) {
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    ioctlsocket(socket, FIONBIO, &mode);
#else
    const int flags = fcntl(socket, F_GETFL, 0);
    // Changes only the one bit, so the socket's other status flags survive.
    fcntl(socket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
#endif
}

}  // namespace

int VaxoSocketStartup() {
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
#else
    return 0;
#endif
}

void VaxoSocketCleanup() {
#ifdef _WIN32
    // Winsock counts startups, so this belongs once to each successful VaxoSocketStartup.
    WSACleanup();
#endif
}

// Must be read right after the failing call, because a later socket call, even a close, may
// replace the value.
int VaxoSocketLastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

void VaxoSocketClose(VaxoSocket socket) {
    // Accepting the no-socket value lets error paths close everything they might have opened
    // without checking each one.
    if (socket == kVaxoNoSocket) return;
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

VaxoSocket VaxoSocketOpen(int useTcp) {
#ifdef _WIN32
    const SOCKET s = socket(AF_INET, useTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (s != INVALID_SOCKET && !useTcp) {
        // Winsock reports a port-unreachable answer to an earlier send as a failed receive on
        // the same socket; a device that is off must not break the reply port for the others.
        BOOL report = FALSE;
        DWORD unused = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr,
                 nullptr);
    }
    return s;
#else
    // Close-on-exec: a program we start must not inherit the reply ports.
    return socket(AF_INET, (useTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
#endif
}

int VaxoSocketBindAny(VaxoSocket socket, int port, int useTcp) {
    int one = 1;
#ifdef _WIN32
    (void)useTcp;
    // Keeps other programs from binding the same port while this socket holds it. It only works
    // when set before bind.
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
#else
    // On TCP, address reuse only lets us rebind past TIME_WAIT; on UDP it would let a second
    // process bind the same port and silently take some of our replies, so it stays off there.
    if (useTcp) setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    const uint8_t any[4] = {0, 0, 0, 0};
    sockaddr_in address = MakeAddress(any, port);
    return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

int VaxoSocketListen(VaxoSocket socket, int backlog) {
    return listen(socket, backlog) == 0 ? 0 : -1;
}

int VaxoSocketWaitReadable(VaxoSocket socket, int timeoutMs) {
    return WaitFor(socket, false, timeoutMs);
}

// Returns 0 once the socket is connected and -1 otherwise. The timeout applies to TCP only. After
// a failed TCP attempt the socket may still be non-blocking, so it should be closed and not used
// again.
int VaxoSocketConnect(VaxoSocket socket, const uint8_t ip[4], int port, int useTcp, int timeoutMs) {
    sockaddr_in address = MakeAddress(ip, port);
    if (!useTcp) {
        int one = 1;
        setsockopt(socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
                   sizeof one);
        return connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
    }
    // A blocking connect could hang far longer than timeoutMs. Non-blocking, it returns at once
    // and the wait below sets the limit.
    SetNonBlocking(socket, true);
    int result = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0) {
        const int error = VaxoSocketLastError();
#ifdef _WIN32
        const bool pending = error == WSAEWOULDBLOCK;
#else
        const bool pending = error == EINPROGRESS;
#endif
        if (!pending || WaitFor(socket, true, timeoutMs) != 1) return -1;
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the reason, such as a refused connection.
        int pendingError = 0;
        socklen_t size = sizeof pendingError;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pendingError), &size);
        if (pendingError != 0) return -1;
    }
    SetNonBlocking(socket, false);
    return 0;
}

int VaxoSocketSend(VaxoSocket socket, const uint8_t* bytes, int length) {
#ifdef _WIN32
    return send(socket, reinterpret_cast<const char*>(bytes), length, 0);
#else
    // Without MSG_NOSIGNAL, sending to a peer that has closed its connection raises SIGPIPE, which
    // by default ends the process. On a TCP socket the result can be less than length, and the
    // rest is then up to the caller.
    return static_cast<int>(send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
#endif
}

// Sends two separate buffers in one call without joining them first. On a UDP socket they leave as
// a single datagram. The casts drop const only because the system structures lack it; the bytes
// are just read.
int VaxoSocketSendPair(VaxoSocket socket, const uint8_t* head, int headLength, const uint8_t* body,
                       int bodyLength) {
#ifdef _WIN32
    WSABUF parts[2] = {
        {static_cast<ULONG>(headLength), reinterpret_cast<CHAR*>(const_cast<uint8_t*>(head))},
        {static_cast<ULONG>(bodyLength), reinterpret_cast<CHAR*>(const_cast<uint8_t*>(body))}};
    DWORD sent = 0;
    return WSASend(socket, parts, 2, &sent, 0, nullptr, nullptr) == 0 ? static_cast<int>(sent) : -1;
#else
    iovec parts[2] = {{const_cast<uint8_t*>(head), static_cast<size_t>(headLength)},
                      {const_cast<uint8_t*>(body), static_cast<size_t>(bodyLength)}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodyLength > 0 ? 2 : 1;
    return static_cast<int>(sendmsg(socket, &message, MSG_NOSIGNAL));
#endif
}

VaxoSocket VaxoSocketAccept(VaxoSocket listener, uint8_t peerIp[4]) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    VaxoSocket connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    // The peer's address is written only when a connection was accepted; otherwise peerIp keeps
    // its old content.
    if (connection != kVaxoNoSocket) std::memcpy(peerIp, &peer.sin_addr, 4);
    return connection;
}

// On TCP, 0 means that the peer has closed its side; a negative value is an error to look up with
// VaxoSocketLastError.
int VaxoSocketRecv(VaxoSocket socket, uint8_t* buffer, int size) {
#ifdef _WIN32
    return recv(socket, reinterpret_cast<char*>(buffer), size, 0);
#else
    return static_cast<int>(recv(socket, buffer, static_cast<size_t>(size), 0));
#endif
}

int VaxoSocketRecvFrom(VaxoSocket socket, uint8_t* buffer, int size, uint8_t fromIp[4]) {
    // Zeroed so that fromIp does not receive stack garbage when the read fails and no sender is
    // filled in.
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
#ifdef _WIN32
    const int count = recvfrom(socket, reinterpret_cast<char*>(buffer), size, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
#else
    const int count = static_cast<int>(recvfrom(socket, buffer, static_cast<size_t>(size), 0,
                                                reinterpret_cast<sockaddr*>(&from), &fromSize));
#endif
    if (fromIp) std::memcpy(fromIp, &from.sin_addr, 4);
    return count;
}

int VaxoSocketRecvBatch(VaxoSocket socket, uint8_t* buffers, int size, int* lengths, int count,
                        uint8_t* sources) {
    if (count <= 0) return 0;
#if defined(_WIN32)
    // Winsock has no batched read, and the socket blocks: one datagram per call.
    const int n = VaxoSocketRecvFrom(socket, buffers, size, sources);
    if (n < 0) return -1;
    lengths[0] = n;
    return 1;
#elif defined(__linux__)
    constexpr int kMostPerCall = 64;
    if (count > kMostPerCall) count = kMostPerCall;
    mmsghdr messages[kMostPerCall];
    iovec parts[kMostPerCall];
    sockaddr_in from[kMostPerCall];
    for (int i = 0; i < count; ++i) {
        parts[i] = {buffers + static_cast<size_t>(i) * static_cast<size_t>(size),
                    static_cast<size_t>(size)};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        from[i] = {};
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = recvmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        lengths[i] = static_cast<int>(messages[i].msg_len);
        if (sources) std::memcpy(sources + 4 * i, &from[i].sin_addr, 4);
    }
    return n;
#else
    int n = 0;
    for (; n < count; ++n) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(
            socket, buffers + static_cast<size_t>(n) * static_cast<size_t>(size),
            static_cast<size_t>(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            return n > 0 ? n : -1;
        }
        lengths[n] = static_cast<int>(got);
        if (sources) std::memcpy(sources + 4 * n, &from.sin_addr, 4);
    }
    return n;
#endif
}

int VaxoSocketSetReceiveBuffer(VaxoSocket socket, int bytes) {
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    // Read back because the system may silently grant less than was asked while setsockopt still
    // reports success.
    int granted = 0;
    socklen_t size = sizeof granted;
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &size);
#ifdef SO_RCVBUFFORCE
    // The system cap (rmem_max) may be lower than we need; a privileged process may exceed it.
    if (granted < bytes) {
        // Fails without the needed privilege; the read-back below then just yields the size
        // granted before.
        setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    }
#endif
    return granted;
}

// Port 0 lets the system pick a free port, which VaxoSocketWakeOpen relies on. Returns 0 or -1.
int VaxoSocketBind(VaxoSocket socket, const uint8_t ip[4], int port, bool reuse) {
    if (reuse) {
        // Winsock's SO_REUSEADDR would let another program take the port too.
#ifndef _WIN32
        const int one = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    }
    sockaddr_in address = MakeAddress(ip, port);
    return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

int VaxoSocketSetNonBlocking(VaxoSocket socket) {
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0 ? 0 : -1;
#else
    const int flags = fcntl(socket, F_GETFL, 0);
    // A failed F_GETFL gives -1, which has all bits set, so it must not be written back as flags.
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
#endif
}

int VaxoSocketPoll(VaxoPollEntry* entries, int count, int timeoutMs) {
#ifdef _WIN32
    // WSAPoll refuses an entry without a socket, where poll() skips it: poll a compact copy.
    std::vector<VaxoPollEntry> used;
    // Maps the compact copy back: with sockets in entries 0 and 2 only, index holds 0 and 2, and
    // used[1].revents goes to entries[2].
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        // Cleared for every entry, so that a skipped one or a timeout does not show events of an
        // earlier round.
        entries[i].revents = 0;
        if (entries[i].fd == kVaxoNoSocket) continue;
        used.push_back(entries[i]);
        index.push_back(i);
    }
    if (used.empty()) {
        // With no socket at all, poll() still waits out its timeout. Returning at once would turn
        // the caller's loop into a busy one. A timeout of -1 becomes INFINITE in the cast, which
        // matches poll() too.
        Sleep(static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int ready = WSAPoll(used.data(), static_cast<ULONG>(used.size()), timeoutMs);
    if (ready > 0) {
        for (size_t i = 0; i < used.size(); ++i) entries[index[i]].revents = used[i].revents;
    }
    return ready < 0 ? -1 : ready;
#else
    for (;;) {
        const int ready = poll(entries, static_cast<nfds_t>(count), timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready;
    }
#endif
}

int VaxoSocketLocalIp(VaxoSocket socket, uint8_t ip[4]) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
    std::memcpy(ip, &local.sin_addr, 4);
    return 0;
}

int VaxoSocketSendTo(VaxoSocket socket, const uint8_t* bytes, int length, const uint8_t ip[4],
                     int port) {
    const sockaddr_in to = MakeAddress(ip, port);
#ifdef _WIN32
    return sendto(socket, reinterpret_cast<const char*>(bytes), length, 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
#else
    return static_cast<int>(sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
#endif
}

// Sends one datagram with a chosen source address, so a single socket bound to all interfaces can
// answer from any of the host's addresses. The address travels as control data beside the message.
int VaxoSocketSendToFrom(VaxoSocket socket, const uint8_t* bytes, int length,
                         const uint8_t fromIp[4], const uint8_t ip[4], int port) {
#ifdef _WIN32
    sockaddr_in to = MakeAddress(ip, port);
    WSABUF part{static_cast<ULONG>(length), reinterpret_cast<CHAR*>(const_cast<uint8_t*>(bytes))};
    // Aligned because the buffer is accessed through a WSACMSGHDR pointer. The SPACE macro sizes
    // the buffer with padding, while the LEN macro below gives the header's length without the
    // trailing padding.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&to);
    message.namelen = sizeof to;
    message.lpBuffers = &part;
    message.dwBufferCount = 1;
    message.Control.len = sizeof control;
    message.Control.buf = control;
    WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    // The interface index stays 0, which leaves the choice of interface to the system.
    IN_PKTINFO info{};
    std::memcpy(&info.ipi_addr, fromIp, 4);
    std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    DWORD sent = 0;
    return WSASendMsg(socket, &message, 0, &sent, nullptr, nullptr) == 0 ? static_cast<int>(sent)
                                                                         : -1;
#elif defined(IP_PKTINFO)
    VaxoSendFromMessage message;
    message.fill(bytes, length, fromIp, ip, port);
    return static_cast<int>(sendmsg(socket, &message.msg, MSG_NOSIGNAL));
#else
    (void)fromIp;
    // Without IP_PKTINFO the system chooses the source address itself.
    return VaxoSocketSendTo(socket, bytes, length, ip, port);
#endif
}

#if !defined(_WIN32) && defined(IP_PKTINFO)
// Prepares a message whose msg points into this same object and at the caller's bytes. Until it is
// sent, the object must not be copied or moved and the bytes must stay alive.
void VaxoSendFromMessage::fill(const uint8_t* bytes, int length, const uint8_t fromIp[4],
                               const uint8_t ip[4], int port) {
    to = MakeAddress(ip, port);
    part = {const_cast<uint8_t*>(bytes), static_cast<size_t>(length)};
    std::memset(control, 0, sizeof control);
    msg = {};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&msg);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // For sending, ipi_spec_dst is the field that sets the source address. The interface index
    // remains 0, so routing decides.
    std::memcpy(&info.ipi_spec_dst, fromIp, 4);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
}
#endif

// Reads without waiting. A result of -1 with nothing set means try again later; -1 with nothing
// clear is a real failure. On TCP, 0 is the end of the stream.
int VaxoSocketRecvNow(VaxoSocket socket, uint8_t* buffer, int size, bool* nothing) {
    *nothing = false;
#ifdef _WIN32
    // The sockets that call this are non-blocking.
    const int n = recv(socket, reinterpret_cast<char*>(buffer), size, 0);
    if (n >= 0) return n;
    const int error = WSAGetLastError();
    *nothing = error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEMSGSIZE;
    return -1;
#else
    const ssize_t n = recv(socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    *nothing = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return -1;
#endif
}

// Expects a non-blocking socket. 0 means connected or still under way: the caller waits until the
// socket is writable and then asks VaxoSocketPendingError how it ended.
int VaxoSocketConnectStart(VaxoSocket socket, const uint8_t ip[4], int port) {
    const sockaddr_in to = MakeAddress(ip, port);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
#else
    return errno == EINPROGRESS ? 0 : -1;
#endif
}

int VaxoSocketPendingError(VaxoSocket socket) {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so a second call no longer sees the same error.
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    return error;
}

const char* VaxoSocketErrorText(int error) {
#ifdef _WIN32
    // A thread's own copy: the text stays valid until its next call.
    static thread_local char text[256];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr) == 0) {
        std::snprintf(text, sizeof text, "Winsock error %d", error);
    }
    // System messages end in a line break, which would split a trace line in two.
    for (size_t n = std::strlen(text); n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r');)
        text[--n] = '\0';
    return text;
#else
    return std::strerror(error);
#endif
}

// Tells whether a failed call can simply be tried again later. A connection that was dropped
// before it could be accepted belongs here too: the listener itself still works.
bool VaxoSocketWouldBlock(int error) {
#ifdef _WIN32
    return error == WSAEWOULDBLOCK || error == WSAECONNRESET;
#else
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED;
#endif
}

// Makes a pair for interrupting a poll: wake[0] is polled and drained, wake[1] is signalled. On
// failure both hold the no-socket value.
int VaxoSocketWakeOpen(VaxoSocket wake[2]) {
    wake[0] = wake[1] = kVaxoNoSocket;
#ifdef _WIN32
    // WSAPoll takes only sockets, not pipes, so two UDP sockets on loopback stand in for one. The
    // reader binds to port 0, getsockname finds the port it got, and the writer connects to it;
    // the conditions must run in this order.
    const uint8_t loopback[4] = {127, 0, 0, 1};
    wake[0] = VaxoSocketOpen(0);
    wake[1] = VaxoSocketOpen(0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (wake[0] == kVaxoNoSocket || wake[1] == kVaxoNoSocket ||
        VaxoSocketBind(wake[0], loopback, 0, false) != 0 ||
        getsockname(wake[0], reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        VaxoSocketConnect(wake[1], loopback, ntohs(local.sin_port), 0, 0) != 0) {
        VaxoSocketClose(wake[0]);
        VaxoSocketClose(wake[1]);
        wake[0] = wake[1] = kVaxoNoSocket;
        return -1;
    }
    VaxoSocketSetNonBlocking(wake[0]);
    VaxoSocketSetNonBlocking(wake[1]);
    return 0;
#else
    int fds[2];
    if (pipe(fds) != 0) return -1;
    wake[0] = fds[0];
    wake[1] = fds[1];
    // The reader must not block, or draining would hang once the pipe is empty; the writer must
    // not block on a full one.
    VaxoSocketSetNonBlocking(wake[0]);
    VaxoSocketSetNonBlocking(wake[1]);
    return 0;
#endif
}

void VaxoSocketWakeSignal(VaxoSocket writeEnd) {
    // The value is irrelevant; what counts is that the read end becomes readable.
    const char wake = 1;
    // A full pipe means a wake is already pending; the waiting thread sees it anyway.
#ifdef _WIN32
    send(writeEnd, &wake, 1, 0);
#else
    if (write(writeEnd, &wake, 1) < 0) {
    }
#endif
}

// Reads until nothing is left, so many signals end as one wake-up. Bytes left behind would make
// the next poll return at once.
void VaxoSocketWakeDrain(VaxoSocket readEnd) {
    char drain[64];
#ifdef _WIN32
    while (recv(readEnd, drain, sizeof drain, 0) > 0) {
    }
#else
    while (read(readEnd, drain, sizeof drain) > 0) {
    }
#endif
}
