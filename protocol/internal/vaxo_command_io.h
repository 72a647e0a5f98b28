// Inside the protocol library: the pieces every command wrapper is made of. A wrapper packs
// its request, runs one exchange of its device kind and reads its outputs from the answer;
// an answer too short for what it reads is a failure and leaves the outputs untouched.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_types.h"

namespace vaxo_detail {

enum class Kind { Rx, Tx };

// The answer of one exchange; its data is freed with it.
class Reply {
  public:
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { VaxoFreeResponseData(&response); }

    // False (and the thread's last error set) when the answer holds fewer than `bytes`.
    bool Has(int bytes) const;
    const uint8_t* Data() const { return response.data; }
    int Length() const { return response.length; }

    tRecvCommandSet response{};
};

// By IP (TCP): request code `code`, the data as given. 0 or -1.
int ByIp(Kind kind, const uint8_t ip[4], int code, const uint8_t* data, int length, Reply& reply);
// By MAC (UDP to `target`): the MAC first, then `args`.
int ByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code, const uint8_t* args,
          int argLength, Reply& reply);

// A set by IP whose answer carries nothing that is read.
int SetByIp(Kind kind, const uint8_t ip[4], int code, std::initializer_list<uint8_t> data);
int SetBytesByIp(Kind kind, const uint8_t ip[4], int code, const uint8_t* data, int length);
int SetByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code,
             std::initializer_list<uint8_t> args);
int SetBytesByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code,
                  const uint8_t* args, int argLength);

// A query by IP: one data byte 0.
int QueryByIp(Kind kind, const uint8_t ip[4], int code, Reply& reply);

// Readers: 0 and the output written, or -1 and the output untouched, the cause set as the
// thread's last error (an answer too short, a status byte that said no).
// A status byte d[0] that must be 0.
int CheckStatus(const Reply& reply);
int ReadByte(const Reply& reply, int index, int* out);
int ReadBe16(const Reply& reply, int index, uint16_t* out);
int ReadBe32(const Reply& reply, int index, int* out);
int ReadBlock(const Reply& reply, int offset, int length, uint8_t* out);
// A status byte d[0] that must be 0, then `length` bytes from d[1].
int ReadStatusBlock(const Reply& reply, int length, uint8_t* out);

// Queries by IP reading one value.
int GetByteByIp(Kind kind, const uint8_t ip[4], int code, int index, int* out);
int GetBe16ByIp(Kind kind, const uint8_t ip[4], int code, uint16_t* out);
int GetBlockByIp(Kind kind, const uint8_t ip[4], int code, int offset, int length, uint8_t* out);

// Commands both kinds share, with the same codes and meaning. Those after which the device
// may answer from another address (address, DHCP, reset, reboot) mark it as unsettled.
int SetDhcpModeByIp(Kind kind, const uint8_t ip[4], int on);
int SetIpAddressByIp(Kind kind, const uint8_t ip[4], const uint8_t block[12]);
int FactoryResetByIp(Kind kind, const uint8_t ip[4]);
int RebootByIp(Kind kind, const uint8_t ip[4]);
int SetGroupIdByIp(Kind kind, const uint8_t ip[4], int group);
int SetBaudRate(Kind kind, const uint8_t ip[4], int baud);
int GetBaudRate(Kind kind, const uint8_t ip[4], int* baud);
int GetIpAddressByIp(Kind kind, const uint8_t ip[4], uint8_t block[12]);
int GetStreamingMode(Kind kind, const uint8_t ip[4], int* mode);
int WriteData(Kind kind, const uint8_t ip[4], const uint8_t* data, int n);
int ReadData(Kind kind, const uint8_t ip[4], uint8_t** data, int* length);

int SetGroupId(Kind kind, const uint8_t target[4], int group, const uint8_t mac[6]);
int GetGroupId(Kind kind, const uint8_t target[4], uint16_t* group, const uint8_t mac[6]);
int SetDeviceName(Kind kind, const uint8_t target[4], const uint8_t name[32], const uint8_t mac[6]);
int GetDeviceName(Kind kind, const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]);
int SetDeviceId(Kind kind, const uint8_t target[4], int id, const uint8_t mac[6]);
int GetDeviceId(Kind kind, const uint8_t target[4], uint16_t* id, const uint8_t mac[6]);

inline uint8_t Low(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}
inline uint8_t High(int value) {
    return static_cast<uint8_t>((value >> 8) & 0xFF);
}
inline uint8_t Flag(int on) {
    return on == 1 ? 1 : 0;
}

}  // namespace vaxo_detail
