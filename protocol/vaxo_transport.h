// Transport: the host's two reply sockets, its address, mask and broadcast address, and the
// envelope around every message sent to a device.
#pragma once

#include <cstdint>

#include "protocol/vaxo_types.h"

constexpr int VAXO_ENVELOPE_SIZE = 14;
constexpr int VAXO_SEND_BUFFER_SIZE = 9000;
constexpr int VAXO_MAX_PAYLOAD = VAXO_SEND_BUFFER_SIZE - VAXO_ENVELOPE_SIZE;  // 8986

void VaxoNetInit(const uint8_t hostIp[4]);
void VaxoNetInitByHostName();
void VaxoNetClose();

void VaxoSetBroadcastIp(const uint8_t broadcastIp[4]);
void VaxoSetHostMask(const uint8_t mask[4]);
void VaxoGetHostIp(uint8_t out[4]);
void VaxoGetHostMask(uint8_t out[4]);
void VaxoGetBroadcastIp(uint8_t out[4]);

// 1 when the reply socket of that transport is open and bound to its port.
int VaxoNetIsBound(int useTcp);
// The receive buffer size the kernel granted the UDP reply socket (0 when not open).
int VaxoGetUdpReceiveBufferSize();

// Sends one enveloped message. Failures are traced, never returned.
void VaxoSendMessage(const uint8_t target[4], int useTcp, const uint8_t* payload, int length);
// As VaxoSendMessage: 0 sent; -1 not sent, with the cause as the thread's last error.
int VaxoTrySendMessage(const uint8_t target[4], int useTcp, const uint8_t* payload, int length);

// Waits up to 1 s for one reply chunk and returns what the read returned: > 0 bytes read;
// 0 nothing arrived, the wait failed (traced "ERROR at DataRead[<socket error>]") or a reply
// connection closed without data; < 0 the read failed (also when the reply connection could
// not be accepted). A reply connection is read once, waiting up to 1 s more for its first
// bytes, and closed.
int VaxoReceiveMessage(int useTcp, uint8_t* buffer, int size);
// As VaxoReceiveMessage, but a reply connection or datagram whose sender is not `expectedPeer`
// is dropped unread and traced, and the wait goes on for the rest of the second. A null peer
// accepts all.
int VaxoReceiveMessageFrom(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size);
// As VaxoReceiveMessageFrom, waiting at most `timeoutMs` instead of 1 s.
int VaxoReceiveMessageWithin(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size,
                             int timeoutMs);

// The scan's read of the UDP reply socket: waits up to `timeoutMs` as VaxoReceiveMessageWithin
// does, then takes every datagram already waiting, up to `count`. Datagram i goes to
// `buffers` + i * `size` and its length to lengths[i], in arrival order; each is traced as a
// single read is. Returns how many were read: 0 nothing arrived (or the wait failed), < 0 the
// read failed.
// With `sources`, datagram i's sender address goes to sources + 4 * i.
int VaxoReceiveDatagramsWithin(uint8_t* buffers, int size, int* lengths, int count, int timeoutMs,
                               uint8_t* sources = nullptr);

// Where a message goes: UDP messages to a 255.x.x.x target go to the stored broadcast address
// once one is set; TCP messages are never redirected.
void VaxoResolveDestination(const uint8_t target[4], int useTcp, const uint8_t broadcastIp[4],
                            uint8_t outIp[4], uint16_t* outPort);

// Writes "VAXO_CMD", the host address, the reply port and the payload into `out`. Returns the
// envelope length, or -1 when the payload does not fit (or `outSize` is too small).
int VaxoBuildEnvelope(const uint8_t hostIp[4], int useTcp, const uint8_t* payload, int length,
                      uint8_t* out, int outSize);
