#include "protocol/vaxo_tx_commands.h"

#include <algorithm>
#include <cstring>

#include "protocol/internal/vaxo_command_io.h"
#include "protocol/vaxo_error.h"

using namespace vaxo_detail;

namespace {
constexpr Kind kTx = Kind::Tx;
}

int VaxoTxSetDhcpModeByIp(const uint8_t ip[4], int on) {
    return SetDhcpModeByIp(kTx, ip, on);
}
int VaxoTxSetIpAddressByIp(const uint8_t ip[4], const uint8_t block[12]) {
    return SetIpAddressByIp(kTx, ip, block);
}
int VaxoTxSetGroupIdByIp(const uint8_t ip[4], int group) {
    return SetGroupIdByIp(kTx, ip, group);
}
int VaxoTxSetBaudRate(const uint8_t ip[4], int baud) {
    return SetBaudRate(kTx, ip, baud);
}
// An array parameter is just a pointer in C++, so the compiler does not check that the caller
// passes six bytes. The length given to the helper is a separate literal and has to be kept equal
// to the declared size, here and in the other block commands.
int VaxoTxSetMacAddress(const uint8_t ip[4], const uint8_t mac[6]) {
    return SetBytesByIp(kTx, ip, VAXO_CMD_SET_MAC_ADDRESS, mac, 6);
}
int VaxoTxSetParam11(const uint8_t ip[4], const uint8_t block16[16]) {
    return SetBytesByIp(kTx, ip, VAXO_CMD_SET_PARAM11, block16, 16);
}
int VaxoTxGetLinkStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kTx, ip, VAXO_CMD_GET_LINK_STATUS, 1, status);
}
int VaxoTxGetHdcpStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kTx, ip, VAXO_CMD_GET_HDCP_STATUS, 1, status);
}
int VaxoTxGetVideoLockStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kTx, ip, VAXO_CMD_GET_VIDEO_LOCK_STATUS, 1, status);
}
int VaxoTxGetGroupIdByIp(const uint8_t ip[4], uint16_t* group) {
    return GetBe16ByIp(kTx, ip, VAXO_CMD_GET_GROUP_ID_BY_IP, group);
}
int VaxoTxGetDhcpModeByIp(const uint8_t ip[4], int* on) {
    return GetByteByIp(kTx, ip, VAXO_CMD_GET_DHCP_MODE_BY_IP, 1, on);
}
int VaxoTxGetBaudRate(const uint8_t ip[4], int* baud) {
    return GetBaudRate(kTx, ip, baud);
}
int VaxoTxGetIpAddressByIp(const uint8_t ip[4], uint8_t block[12]) {
    return GetIpAddressByIp(kTx, ip, block);
}
int VaxoTxGetMacAddress(const uint8_t ip[4], uint8_t mac[6]) {
    return GetBlockByIp(kTx, ip, VAXO_CMD_GET_MAC_ADDRESS, 1, 6, mac);
}
int VaxoTxSetDeviceNameByIp(const uint8_t ip[4], const uint8_t name[32]) {
    return SetBytesByIp(kTx, ip, VAXO_CMD_SET_DEVICE_NAME_BY_IP, name, 32);
}
int VaxoTxGetDeviceNameByIp(const uint8_t ip[4], uint8_t name[32]) {
    return GetBlockByIp(kTx, ip, VAXO_CMD_GET_DEVICE_NAME_BY_IP, 0, 32, name);
}
int VaxoTxFactoryResetByIp(const uint8_t ip[4]) {
    return FactoryResetByIp(kTx, ip);
}
// Passes 0 where the other GetByteByIp calls in this file pass 1, so this line cannot be copied
// from a neighbour unchanged.
int VaxoTxGetUpgradeState(const uint8_t ip[4], int* state) {
    return GetByteByIp(kTx, ip, VAXO_CMD_GET_UPGRADE_STATE, 0, state);
}
int VaxoTxGetParam41(const uint8_t ip[4], uint8_t out[12]) {
    return GetBlockByIp(kTx, ip, VAXO_CMD_GET_PARAM41, 0, 12, out);
}
int VaxoTxSetParam43(const uint8_t ip[4], const uint8_t block16[16]) {
    return SetBytesByIp(kTx, ip, VAXO_CMD_SET_PARAM43, block16, 16);
}
int VaxoTxGetParam45(const uint8_t ip[4], uint8_t out[16]) {
    return GetBlockByIp(kTx, ip, VAXO_CMD_GET_PARAM45, 0, 16, out);
}
int VaxoTxSetStreamingMode(const uint8_t ip[4], int mode) {
    return SetByIp(kTx, ip, VAXO_CMD_SET_STREAMING_MODE, {Flag(mode)});
}
int VaxoTxGetStreamingMode(const uint8_t ip[4], int* mode) {
    return GetStreamingMode(kTx, ip, mode);
}
int VaxoTxSetParam51(const uint8_t ip[4], int value) {
    return SetByIp(kTx, ip, VAXO_CMD_SET_PARAM51, {Low(value)});
}
int VaxoTxRebootByIp(const uint8_t ip[4]) {
    return RebootByIp(kTx, ip);
}

// GetByteByIp delivers an int but the caller supplies a uint16_t, so the value goes through a
// local. On failure *value is left untouched.
int VaxoTxGetParam53(const uint8_t ip[4], uint16_t* value) {
    int byte = 0;
    if (GetByteByIp(kTx, ip, VAXO_CMD_GET_PARAM53, 1, &byte) != 0) return -1;
    *value = static_cast<uint16_t>(byte);
    return 0;
}

// The rate is split over two bytes, high part first, which matches the big-endian read in
// VaxoTxGetVideoBitrate.
int VaxoTxSetVideoBitrate(const uint8_t ip[4], int selector, int kbps) {
    return SetByIp(kTx, ip, VAXO_CMD_TX_SET_VIDEO_BITRATE, {Low(selector), High(kbps), Low(kbps)});
}

// Layout as read here: bytes 1 to 4 hold the value, byte 5 the number of entries, and 128-byte
// entries follow from byte 6. All checks come before the first write, so a failed call leaves *out
// as it was.
int VaxoTxGetParam259(const uint8_t ip[4], tTxParam259* out) {
    constexpr int kEntry = 128;
    Reply reply;
    if (QueryByIp(kTx, ip, VAXO_CMD_TX_GET_PARAM259, reply) != 0) return -1;
    // Six bytes must be present before the entry count at index 5 may be read.
    if (CheckStatus(reply) != 0 || !reply.Has(6)) return -1;
    const int entries = reply.Data()[5];
    // The first entry is mandatory. Without this exit, entries - 1 would be -1 and the size check
    // below would demand no entry at all.
    if (entries == 0) {
        VaxoSetLastError(VAXO_ERROR_SHORT_ANSWER, "the answer listed no entries");
        return -1;
    }
    // At most four entries are taken after the first: a count of 3 gives 2 extras, a count of 9
    // gives 4 and the rest are ignored.
    const int extra = std::min(entries - 1, 4);
    // Only the entries to be copied must be present: with 2 extras that is 6 + 128 * 3 = 390
    // bytes.
    if (!reply.Has(6 + kEntry * (1 + extra))) return -1;
    const uint8_t* d = reply.Data();
    std::memcpy(out->value, d + 1, 4);
    std::memcpy(out->firstEntry, d + 6, kEntry);
    // Extra entry 0 starts at byte 134 and entry 1 at byte 262. Slots from extraCount on are not
    // written, so readers must stop there.
    for (int i = 0; i < extra; ++i)
        std::memcpy(out->extraEntries[i], d + 6 + kEntry * (1 + i), kEntry);
    out->extraCount = extra;
    return 0;
}

int VaxoTxSetStreamOutputPath(const uint8_t ip[4], int path) {
    return SetByIp(kTx, ip, VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH, {Low(path)});
}

int VaxoTxSetDownscale(const uint8_t ip[4], int selector, int target) {
    return SetByIp(kTx, ip, VAXO_CMD_TX_SET_DOWNSCALE, {Low(selector), Low(target)});
}

// The selector travels in the request as a single byte, so this uses ByIp with a payload rather
// than QueryByIp.
int VaxoTxGetVideoBitrate(const uint8_t ip[4], int selector, uint16_t* kbps) {
    Reply reply;
    const uint8_t request = Low(selector);
    if (ByIp(kTx, ip, VAXO_CMD_TX_GET_VIDEO_BITRATE, &request, 1, reply) != 0) return -1;
    return ReadBe16(reply, 1, kbps);
}

int VaxoTxGetStreamOutputPath(const uint8_t ip[4], int* path) {
    return GetByteByIp(kTx, ip, VAXO_CMD_TX_GET_STREAM_OUTPUT_PATH, 1, path);
}

int VaxoTxGetDownscale(const uint8_t ip[4], int* fullHdTarget, int* hdTarget) {
    Reply reply;
    // Both outputs are written only after the length check, so they change together or not at all.
    if (QueryByIp(kTx, ip, VAXO_CMD_TX_GET_DOWNSCALE, reply) != 0 || !reply.Has(3)) return -1;
    *fullHdTarget = reply.Data()[1];
    *hdTarget = reply.Data()[2];
    return 0;
}

int VaxoTxGetFirmwareVersion(const uint8_t ip[4], uint8_t versions[64]) {
    return GetBlockByIp(kTx, ip, VAXO_CMD_TX_GET_FIRMWARE_VERSION, 0, 64, versions);
}

int VaxoTxWriteData(const uint8_t ip[4], const uint8_t* data, int n) {
    return WriteData(kTx, ip, data, n);
}
int VaxoTxReadData(const uint8_t ip[4], uint8_t** data, int* length) {
    return ReadData(kTx, ip, data, length);
}

// From here on the commands take a target address together with a MAC. Group ID and device name
// also have ByIp forms above; device ID has only this one.
int VaxoTxSetGroupId(const uint8_t target[4], int group, const uint8_t mac[6]) {
    return SetGroupId(kTx, target, group, mac);
}
int VaxoTxGetGroupId(const uint8_t target[4], uint16_t* group, const uint8_t mac[6]) {
    return GetGroupId(kTx, target, group, mac);
}
int VaxoTxSetDeviceName(const uint8_t target[4], const uint8_t name[32], const uint8_t mac[6]) {
    return SetDeviceName(kTx, target, name, mac);
}
int VaxoTxGetDeviceName(const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]) {
    return GetDeviceName(kTx, target, name, mac);
}
int VaxoTxSetDeviceId(const uint8_t target[4], int id, const uint8_t mac[6]) {
    return SetDeviceId(kTx, target, id, mac);
}
int VaxoTxGetDeviceId(const uint8_t target[4], uint16_t* id, const uint8_t mac[6]) {
    return GetDeviceId(kTx, target, id, mac);
}
