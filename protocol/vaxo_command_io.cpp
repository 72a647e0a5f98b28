#include "protocol/internal/vaxo_command_io.h"

#include <cstdlib>
#include <cstring>

#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_exchange.h"

namespace vaxo_detail {

namespace {

constexpr int kMacLength = 6;
constexpr int kNameLength = 32;
constexpr int kLargestArgs = 64;  // by-MAC arguments are a few bytes (a name at most)

}  // namespace

// A need of zero or fewer bytes is met even by an answer without data. Null data counts as zero
// bytes in the failure text, whatever the length field says.
bool Reply::Has(int bytes) const {
    if (bytes <= 0 || (response.data && response.length >= bytes)) return true;
    VaxoSetLastError(VAXO_ERROR_SHORT_ANSWER,
                     "the answer held %d data bytes, fewer than the %d the command reads",
                     response.data ? response.length : 0, bytes);
    return false;
}

// The expected answer code follows from the request: code 23 waits for 24. The command only points
// at the caller's data, which must stay valid during the call.
int ByIp(Kind kind, const uint8_t ip[4], int code, const uint8_t* data, int length, Reply& reply) {
    const tCommandSet command{code, data, length};
    const int expected = VaxoReplyCode(code);
    return kind == Kind::Tx ? VaxoTxExecuteByIp(ip, &command, &reply.response, expected)
                            : VaxoRxExecuteByIp(ip, &command, &reply.response, expected);
}

int ByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code, const uint8_t* args,
          int argLength, Reply& reply) {
    // Checked before the copy because the buffer below is fixed: 6 MAC bytes and at most 64
    // argument bytes, 70 in all.
    if (argLength < 0 || argLength > kLargestArgs) {
        VaxoSetLastError(VAXO_ERROR_SEND, "a request of %d bytes is too long to send",
                         kMacLength + argLength);
        return -1;
    }
    uint8_t data[kMacLength + kLargestArgs];
    std::memcpy(data, mac, kMacLength);
    // Queries pass null with length 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (argLength > 0) std::memcpy(data + kMacLength, args, static_cast<size_t>(argLength));
    const tCommandSet command{code, data, kMacLength + argLength};
    const int expected = VaxoReplyCode(code);
    return kind == Kind::Tx ? VaxoTxExecuteByMac(target, &command, &reply.response, expected, 0)
                            : VaxoRxExecuteByMac(target, &command, &reply.response, expected, 0);
}

int SetBytesByIp(Kind kind, const uint8_t ip[4], int code, const uint8_t* data, int length) {
    // Needed only so that the answer's data is freed; its bytes, a status byte included, are not
    // examined here.
    Reply reply;
    return ByIp(kind, ip, code, data, length, reply);
}

int SetByIp(Kind kind, const uint8_t ip[4], int code, std::initializer_list<uint8_t> data) {
    return SetBytesByIp(kind, ip, code, data.begin(), static_cast<int>(data.size()));
}

int SetBytesByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code,
                  const uint8_t* args, int argLength) {
    Reply reply;
    return ByMac(kind, target, mac, code, args, argLength, reply);
}

int SetByMac(Kind kind, const uint8_t target[4], const uint8_t mac[6], int code,
             std::initializer_list<uint8_t> args) {
    return SetBytesByMac(kind, target, mac, code, args.begin(), static_cast<int>(args.size()));
}

int QueryByIp(Kind kind, const uint8_t ip[4], int code, Reply& reply) {
    const uint8_t none = 0;
    return ByIp(kind, ip, code, &none, 1, reply);
}

int ReadByte(const Reply& reply, int index, int* out) {
    if (!reply.Has(index + 1)) return -1;
    *out = reply.Data()[index];
    return 0;
}

// High byte first: 0x01 0x2C gives 300. Two bytes from `index` on must be present, hence index +
// 2.
int ReadBe16(const Reply& reply, int index, uint16_t* out) {
    if (!reply.Has(index + 2)) return -1;
    *out = static_cast<uint16_t>(reply.Data()[index] << 8 | reply.Data()[index + 1]);
    return 0;
}

int ReadBe32(const Reply& reply, int index, int* out) {
    if (!reply.Has(index + 4)) return -1;
    // The bytes are widened to unsigned before shifting, since a first byte of 0x80 or more would
    // not fit a signed int after a shift by 24. 00 01 C2 00 gives 115200.
    const uint8_t* d = reply.Data() + index;
    *out = static_cast<int>(static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                            static_cast<uint32_t>(d[2]) << 8 | d[3]);
    return 0;
}

int ReadBlock(const Reply& reply, int offset, int length, uint8_t* out) {
    if (!reply.Has(offset + length)) return -1;
    std::memcpy(out, reply.Data() + offset, static_cast<size_t>(length));
    return 0;
}

int CheckStatus(const Reply& reply) {
    if (!reply.Has(1)) return -1;
    if (reply.Data()[0] != 0) {
        VaxoSetLastError(VAXO_ERROR_REFUSED, "the device refused (status %d)", reply.Data()[0]);
        return -1;
    }
    return 0;
}

int ReadStatusBlock(const Reply& reply, int length, uint8_t* out) {
    // The status is judged first, so a refusal that carries no block is reported as refused and
    // not as a short answer.
    if (CheckStatus(reply) != 0) return -1;
    return ReadBlock(reply, 1, length, out);
}

int GetByteByIp(Kind kind, const uint8_t ip[4], int code, int index, int* out) {
    Reply reply;
    if (QueryByIp(kind, ip, code, reply) != 0) return -1;
    return ReadByte(reply, index, out);
}

int GetBe16ByIp(Kind kind, const uint8_t ip[4], int code, uint16_t* out) {
    Reply reply;
    if (QueryByIp(kind, ip, code, reply) != 0) return -1;
    // The value sits in d[1] and d[2], so the answer must hold at least three bytes.
    return ReadBe16(reply, 1, out);
}

int GetBlockByIp(Kind kind, const uint8_t ip[4], int code, int offset, int length, uint8_t* out) {
    Reply reply;
    if (QueryByIp(kind, ip, code, reply) != 0) return -1;
    return ReadBlock(reply, offset, length, out);
}

int SetDhcpModeByIp(Kind kind, const uint8_t ip[4], int on) {
    // Marked before sending and whatever the result, because the device may act on the request
    // even when its answer never arrives. The other address-changing commands below keep the same
    // order.
    VaxoMarkAddressUnsettledByIp(ip);
    // Flag turns only 1 into on; another nonzero value, such as 2, is sent as 0.
    return SetByIp(kind, ip, VAXO_CMD_SET_DHCP_MODE_BY_IP, {Flag(on)});
}

int SetIpAddressByIp(Kind kind, const uint8_t ip[4], const uint8_t block[12]) {
    VaxoMarkAddressUnsettledByIp(ip);
    return SetBytesByIp(kind, ip, VAXO_CMD_SET_IP_ADDRESS_BY_IP, block, 12);
}

int FactoryResetByIp(Kind kind, const uint8_t ip[4]) {
    VaxoMarkAddressUnsettledByIp(ip);
    return SetByIp(kind, ip, VAXO_CMD_FACTORY_RESET_BY_IP, {0});
}

int RebootByIp(Kind kind, const uint8_t ip[4]) {
    VaxoMarkAddressUnsettledByIp(ip);
    return SetByIp(kind, ip, VAXO_CMD_REBOOT_BY_IP, {0});
}

int SetGroupIdByIp(Kind kind, const uint8_t ip[4], int group) {
    // Only the low 16 bits travel: 300 goes out as 01 2C, and 65536 as 00 00.
    return SetByIp(kind, ip, VAXO_CMD_SET_GROUP_ID_BY_IP, {High(group), Low(group)});
}

int SetBaudRate(Kind kind, const uint8_t ip[4], int baud) {
    return SetByIp(kind, ip, VAXO_CMD_SET_BAUD_RATE,
                   {Low(baud >> 24), Low(baud >> 16), High(baud), Low(baud)});
}

int GetBaudRate(Kind kind, const uint8_t ip[4], int* baud) {
    Reply reply;
    if (QueryByIp(kind, ip, VAXO_CMD_GET_BAUD_RATE, reply) != 0) return -1;
    return ReadBe32(reply, 1, baud);
}

int GetIpAddressByIp(Kind kind, const uint8_t ip[4], uint8_t block[12]) {
    Reply reply;
    if (QueryByIp(kind, ip, VAXO_CMD_GET_IP_ADDRESS_BY_IP, reply) != 0) return -1;
    // Needs 13 data bytes: the status, then the 12 of the block.
    return ReadStatusBlock(reply, 12, block);
}

int GetStreamingMode(Kind kind, const uint8_t ip[4], int* mode) {
    // Read into a local so that `mode` changes only on success; any nonzero byte becomes 1.
    int first = 0;
    if (GetByteByIp(kind, ip, VAXO_CMD_GET_STREAMING_MODE, 0, &first) != 0) return -1;
    *mode = first != 0 ? 1 : 0;
    return 0;
}

int WriteData(Kind kind, const uint8_t ip[4], const uint8_t* data, int n) {
    // Nothing to write counts as success, and no exchange takes place.
    if (n <= 0 || !data) return 0;
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n) + 4));
    if (!buffer) {
        VaxoSetLastError(VAXO_ERROR_NO_MEMORY, "no memory for a request of %d bytes", n + 4);
        return -1;
    }
    // The block is preceded by its own length, high byte first: 300 bytes go out as 00 00 01 2C
    // and then the data, 304 bytes in all.
    buffer[0] = Low(n >> 24);
    buffer[1] = Low(n >> 16);
    buffer[2] = High(n);
    buffer[3] = Low(n);
    std::memcpy(buffer + 4, data, static_cast<size_t>(n));
    // The result is held so that the buffer is freed after a failed exchange too.
    const int result = SetBytesByIp(kind, ip, VAXO_CMD_WRITE_DATA, buffer, n + 4);
    std::free(buffer);
    return result;
}

// Unlike the other getters, this one clears its outputs before the exchange, so a failure leaves
// null and 0. An empty block gives the same outputs but returns 0. Otherwise the caller receives a
// malloc'd block that is its own to free.
int ReadData(Kind kind, const uint8_t ip[4], uint8_t** data, int* length) {
    *data = nullptr;
    *length = 0;
    Reply reply;
    if (QueryByIp(kind, ip, VAXO_CMD_READ_DATA, reply) != 0) return -1;
    int n = 0;
    // Success here also proves that at least four bytes are held, so Length() - 4 below cannot be
    // negative. With 10 data bytes, an announced 8 exceeds the 6 that remain and fails; bytes
    // beyond the announced length are ignored.
    if (ReadBe32(reply, 0, &n) != 0) return -1;
    if (n == 0) return 0;
    // A length the answer does not hold (or a negative one) is a broken answer, not data.
    if (n < 0 || n > reply.Length() - 4) {
        VaxoSetLastError(VAXO_ERROR_SHORT_ANSWER,
                         "the answer announced a block of %d bytes but held %d", n,
                         reply.Length() - 4);
        return -1;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    if (!block) {
        VaxoSetLastError(VAXO_ERROR_NO_MEMORY, "no memory for a block of %d bytes", n);
        return -1;
    }
    // Copied because the reply's own buffer is freed when this function returns.
    std::memcpy(block, reply.Data() + 4, static_cast<size_t>(n));
    *data = block;
    *length = n;
    return 0;
}

int SetGroupId(Kind kind, const uint8_t target[4], int group, const uint8_t mac[6]) {
    return SetByMac(kind, target, mac, VAXO_CMD_SET_GROUP_ID, {High(group), Low(group)});
}

int GetGroupId(Kind kind, const uint8_t target[4], uint16_t* group, const uint8_t mac[6]) {
    Reply reply;
    if (ByMac(kind, target, mac, VAXO_CMD_GET_GROUP_ID, nullptr, 0, reply) != 0) return -1;
    return ReadBe16(reply, 1, group);
}

int SetDeviceName(Kind kind, const uint8_t target[4], const uint8_t name[32],
                  const uint8_t mac[6]) {
    // All 32 bytes are sent whatever the name's length, so `name` must point at that many readable
    // bytes.
    return SetBytesByMac(kind, target, mac, VAXO_CMD_SET_DEVICE_NAME, name, kNameLength);
}

int GetDeviceName(Kind kind, const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]) {
    Reply reply;
    if (ByMac(kind, target, mac, VAXO_CMD_GET_DEVICE_NAME, nullptr, 0, reply) != 0) return -1;
    // Copies 32 bytes from d[0] as they are and adds no terminator, so a name filling the field
    // has none.
    return ReadBlock(reply, 0, kNameLength, name);
}

int SetDeviceId(Kind kind, const uint8_t target[4], int id, const uint8_t mac[6]) {
    // The id travels as one byte: 256 would go out as 0.
    return SetByMac(kind, target, mac, VAXO_CMD_SET_DEVICE_ID, {Low(id)});
}

int GetDeviceId(Kind kind, const uint8_t target[4], uint16_t* id, const uint8_t mac[6]) {
    Reply reply;
    // ReadByte writes an int, so the value passes through a local and `id` is set only when both
    // steps succeed. It lies between 0 and 255.
    int value = 0;
    if (ByMac(kind, target, mac, VAXO_CMD_GET_DEVICE_ID, nullptr, 0, reply) != 0 ||
        ReadByte(reply, 1, &value) != 0)
        return -1;
    *id = static_cast<uint16_t>(value);
    return 0;
}

}  // namespace vaxo_detail
