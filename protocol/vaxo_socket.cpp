#include "vaxo_socket.h"

#include <cstring>

#ifdef _WIN32
#include <ws2tcpip.h>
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
    std::memcpy(&address.sin_addr, ip, 4);
    return address;
}

int WaitFor(VaxoSocket socket, bool forWrite, int timeoutMs) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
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
    WSACleanup();
#endif
}

int VaxoSocketLastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

void VaxoSocketClose(VaxoSocket socket) {
    if (socket == kVaxoNoSocket) return;
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

VaxoSocket VaxoSocketOpen(int useTcp) {
#ifdef _WIN32
    return socket(AF_INET, useTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
#else
    // Close-on-exec: a program we start must not inherit the reply ports.
    return socket(AF_INET, (useTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
#endif
}

int VaxoSocketBindAny(VaxoSocket socket, int port, int useTcp) {
    int one = 1;
#ifdef _WIN32
    (void)useTcp;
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

int VaxoSocketConnect(VaxoSocket socket, const uint8_t ip[4], int port, int useTcp, int timeoutMs) {
    sockaddr_in address = MakeAddress(ip, port);
    if (!useTcp) {
        int one = 1;
        setsockopt(socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
                   sizeof one);
        return connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
    }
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
    return static_cast<int>(send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
#endif
}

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
    if (connection != kVaxoNoSocket) std::memcpy(peerIp, &peer.sin_addr, 4);
    return connection;
}

int VaxoSocketRecv(VaxoSocket socket, uint8_t* buffer, int size) {
#ifdef _WIN32
    return recv(socket, reinterpret_cast<char*>(buffer), size, 0);
#else
    return static_cast<int>(recv(socket, buffer, static_cast<size_t>(size), 0));
#endif
}

int VaxoSocketRecvFrom(VaxoSocket socket, uint8_t* buffer, int size, uint8_t fromIp[4]) {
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

int VaxoSocketRecvBatch(VaxoSocket socket, uint8_t* buffers, int size, int* lengths, int count) {
    if (count <= 0) return 0;
#if defined(_WIN32)
    // Winsock has no batched read, and the socket blocks: one datagram per call.
    const int n = recvfrom(socket, reinterpret_cast<char*>(buffers), size, 0, nullptr, nullptr);
    if (n < 0) return -1;
    lengths[0] = n;
    return 1;
#elif defined(__linux__)
    constexpr int kMostPerCall = 64;
    if (count > kMostPerCall) count = kMostPerCall;
    mmsghdr messages[kMostPerCall];
    iovec parts[kMostPerCall];
    for (int i = 0; i < count; ++i) {
        parts[i] = {buffers + static_cast<size_t>(i) * static_cast<size_t>(size),
                    static_cast<size_t>(size)};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) lengths[i] = static_cast<int>(messages[i].msg_len);
    return n;
#else
    int n = 0;
    for (; n < count; ++n) {
        const ssize_t got =
            recv(socket, buffers + static_cast<size_t>(n) * static_cast<size_t>(size),
                 static_cast<size_t>(size), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            return n > 0 ? n : -1;
        }
        lengths[n] = static_cast<int>(got);
    }
    return n;
#endif
}

int VaxoSocketSetReceiveBuffer(VaxoSocket socket, int bytes) {
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    int granted = 0;
    socklen_t size = sizeof granted;
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &size);
#ifdef SO_RCVBUFFORCE
    // The system cap (rmem_max) may be lower than we need; a privileged process may exceed it.
    if (granted < bytes) {
        setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    }
#endif
    return granted;
}
