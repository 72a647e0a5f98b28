// The few socket calls the transport needs, over BSD sockets or Winsock 2.2.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
using VaxoSocket = SOCKET;
constexpr VaxoSocket kVaxoNoSocket = INVALID_SOCKET;
#else
#include <poll.h>
using VaxoSocket = int;
constexpr VaxoSocket kVaxoNoSocket = -1;
#endif

// Starts / stops the platform's socket layer; 0 or the platform's error code.
int VaxoSocketStartup();
void VaxoSocketCleanup();

int VaxoSocketLastError();
void VaxoSocketClose(VaxoSocket socket);

VaxoSocket VaxoSocketOpen(int useTcp);
// Binds to any local address at `port`. Reply ports are bound exclusively: a second process
// asking for the same port fails instead of sharing it.
int VaxoSocketBindAny(VaxoSocket socket, int port, int useTcp);
int VaxoSocketListen(VaxoSocket socket, int backlog);
// 1 readable, 0 timed out, -1 the wait failed.
int VaxoSocketWaitReadable(VaxoSocket socket, int timeoutMs);
// Connects to ip:port, waiting at most timeoutMs for a TCP connection. 0 ok, -1 failed.
int VaxoSocketConnect(VaxoSocket socket, const uint8_t ip[4], int port, int useTcp, int timeoutMs);
int VaxoSocketSend(VaxoSocket socket, const uint8_t* bytes, int length);
// Sends `head` then `body` in one call (one datagram on UDP), without joining them first.
int VaxoSocketSendPair(VaxoSocket socket, const uint8_t* head, int headLength, const uint8_t* body,
                       int bodyLength);
// Accepts one connection; its peer address goes to `peerIp`.
VaxoSocket VaxoSocketAccept(VaxoSocket listener, uint8_t peerIp[4]);
int VaxoSocketRecv(VaxoSocket socket, uint8_t* buffer, int size);
// Reads one datagram; its sender's address goes to `fromIp` when given.
int VaxoSocketRecvFrom(VaxoSocket socket, uint8_t* buffer, int size, uint8_t fromIp[4] = nullptr);
// Reads the datagrams already waiting, without blocking, up to `count`: datagram i goes to
// `buffers` + i * `size` (cut to `size` bytes) and its length to lengths[i], in arrival order.
// One recvmmsg call where the system has it; elsewhere one recvfrom per datagram, and on
// Winsock a single datagram (call it only once the socket is readable). Returns how many were
// read (0: none was waiting), or -1 when the read failed. With `sources`, datagram i's sender
// address goes to sources + 4 * i.
int VaxoSocketRecvBatch(VaxoSocket socket, uint8_t* buffers, int size, int* lengths, int count,
                        uint8_t* sources = nullptr);
// Asks for `bytes` of receive buffer; returns what the system granted.
int VaxoSocketSetReceiveBuffer(VaxoSocket socket, int bytes);

// --- What a server on the matrix's ports also needs (the simulator) ---

#ifdef _WIN32
using VaxoPollEntry = WSAPOLLFD;
#else
using VaxoPollEntry = pollfd;
#endif

// Binds to `ip`:`port` (port 0: any free one). `reuse`: a TCP listener may rebind past
// TIME_WAIT. 0 ok, -1 failed.
int VaxoSocketBind(VaxoSocket socket, const uint8_t ip[4], int port, bool reuse);
int VaxoSocketSetNonBlocking(VaxoSocket socket);
// Waits for the entries' events, as poll(); entries that hold kVaxoNoSocket are left out.
// The number of entries with events, 0 timed out, -1 failed (retried on EINTR).
int VaxoSocketPoll(VaxoPollEntry* entries, int count, int timeoutMs);
// The local address a socket is bound to (for an accepted one: the address it was reached on).
int VaxoSocketLocalIp(VaxoSocket socket, uint8_t ip[4]);
// One datagram to ip:port. The bytes sent, or -1.
int VaxoSocketSendTo(VaxoSocket socket, const uint8_t* bytes, int length, const uint8_t ip[4],
                     int port);
// One datagram to ip:port whose source address is `fromIp` (one socket on 0.0.0.0 answering
// for many local addresses). The bytes sent, or -1.
int VaxoSocketSendToFrom(VaxoSocket socket, const uint8_t* bytes, int length,
                         const uint8_t fromIp[4], const uint8_t ip[4], int port);

#if !defined(_WIN32)
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#ifdef IP_PKTINFO
// One datagram ready for sendmsg (or, many of them, sendmmsg) from a chosen source address.
// `msg` points into the object, which therefore stays where it was filled.
struct VaxoSendFromMessage {
    sockaddr_in to;
    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg;

    void fill(const uint8_t* bytes, int length, const uint8_t fromIp[4], const uint8_t ip[4],
              int port);
};
#endif
#endif
// Reads one datagram or stream chunk without waiting. The bytes read; -1 with `nothing` set
// when nothing was waiting (or a Windows UDP socket reported an earlier datagram's ICMP
// error); -1 alone when the read failed.
int VaxoSocketRecvNow(VaxoSocket socket, uint8_t* buffer, int size, bool* nothing);
// Starts a connection on a non-blocking socket: 0 connected or under way, -1 failed at once.
// Once the socket is writable, VaxoSocketPendingError tells how it went (0: connected).
int VaxoSocketConnectStart(VaxoSocket socket, const uint8_t ip[4], int port);
int VaxoSocketPendingError(VaxoSocket socket);
// The text of a VaxoSocketLastError or VaxoSocketPendingError code.
const char* VaxoSocketErrorText(int error);
// Whether a failed accept only means that no connection is ready now (or that one gave up
// before it was taken).
bool VaxoSocketWouldBlock(int error);

// A wake-up for a thread in VaxoSocketPoll: wake[0] is polled for reading, wake[1] signalled
// (a pipe; a pair of loopback UDP sockets on Windows, where only sockets can be polled).
int VaxoSocketWakeOpen(VaxoSocket wake[2]);
void VaxoSocketWakeSignal(VaxoSocket writeEnd);
void VaxoSocketWakeDrain(VaxoSocket readEnd);
