// Where a protocol state's messages go and its replies come from: the host's sockets (the
// link every state has unless given another), or a stand-in such as a simulated matrix in the
// same process. The transport keeps the host's addresses, the envelope, the exchange lock and
// the trace of what it asks; a link only moves bytes.
#pragma once

#include <chrono>
#include <cstdint>

class VaxoLink {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~VaxoLink() = default;

    // Readies the link before the reply ports open (Winsock's start-up): 0, or the error.
    virtual int startup() = 0;
    // Ends what startup began, after the reply ports are closed.
    virtual void cleanup() = 0;
    // Opens the reply port of that kind (9001 TCP / 9002 UDP) afresh; bound() tells whether it
    // is bound.
    virtual void openReplyPort(int useTcp) = 0;
    virtual void closeReplyPorts() = 0;
    virtual bool bound(int useTcp) const = 0;
    // The receive buffer granted the UDP reply port (0 when it is not open).
    virtual int udpBufferSize() const = 0;

    // Sends `envelope` then `payload` as one message to destination:port. 0 sent; -1 not sent,
    // with the cause set (VaxoSetLastError).
    virtual int send(const uint8_t destination[4], uint16_t port, int useTcp,
                     const uint8_t* envelope, int envelopeLength, const uint8_t* payload,
                     int length) = 0;
    // Waits until `deadline` for one reply of that kind: a datagram, or a reply connection's
    // first bytes. A sender other than `expectedPeer` (when not null) is dropped and traced and
    // the wait goes on. > 0 bytes read; 0 nothing arrived (or the wait failed); < 0 the read
    // failed.
    virtual int receive(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size,
                        Deadline deadline) = 0;
    // Waits until `deadline` for datagrams, then takes every one already waiting, up to
    // `count`: datagram i into buffers + i * size, its length to lengths[i], its sender (when
    // `sources` is given) to sources + 4 * i. Returns how many, 0 none, < 0 the read failed.
    virtual int receiveDatagrams(uint8_t* buffers, int size, int* lengths, int count,
                                 Deadline deadline, uint8_t* sources) = 0;
};
