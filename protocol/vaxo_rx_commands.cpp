#include "protocol/vaxo_rx_commands.h"

#include "protocol/internal/vaxo_command_io.h"
#include "protocol/vaxo_discovery.h"

using namespace vaxo_detail;

namespace {
// Passed to every helper, so that the shared code treats the call as one to a receiver.
constexpr Kind kRx = Kind::Rx;
}

int VaxoRxSetDhcpModeByIp(const uint8_t ip[4], int on) {
    return SetDhcpModeByIp(kRx, ip, on);
}
int VaxoRxSetIpAddressByIp(const uint8_t ip[4], const uint8_t block[12]) {
    return SetIpAddressByIp(kRx, ip, block);
}
int VaxoRxSetGroupIdByIp(const uint8_t ip[4], int group) {
    return SetGroupIdByIp(kRx, ip, group);
}
int VaxoRxSetBaudRate(const uint8_t ip[4], int baud) {
    return SetBaudRate(kRx, ip, baud);
}
int VaxoRxSetMacAddress(const uint8_t ip[4], const uint8_t mac[6]) {
    // The 6 must match the array in the signature: an array parameter is only a pointer, so the
    // compiler does not check that the caller's buffer is that long. The same goes for the other
    // fixed sizes here.
    return SetBytesByIp(kRx, ip, VAXO_CMD_SET_MAC_ADDRESS, mac, 6);
}
int VaxoRxSetParam11(const uint8_t ip[4], const uint8_t block16[16]) {
    return SetBytesByIp(kRx, ip, VAXO_CMD_SET_PARAM11, block16, 16);
}
int VaxoRxGetLinkStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kRx, ip, VAXO_CMD_GET_LINK_STATUS, 1, status);
}
int VaxoRxGetHdcpStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kRx, ip, VAXO_CMD_GET_HDCP_STATUS, 1, status);
}
int VaxoRxGetVideoLockStatus(const uint8_t ip[4], int* status) {
    return GetByteByIp(kRx, ip, VAXO_CMD_GET_VIDEO_LOCK_STATUS, 1, status);
}
int VaxoRxGetGroupIdByIp(const uint8_t ip[4], uint16_t* group) {
    return GetBe16ByIp(kRx, ip, VAXO_CMD_GET_GROUP_ID_BY_IP, group);
}
int VaxoRxGetDhcpModeByIp(const uint8_t ip[4], int* on) {
    return GetByteByIp(kRx, ip, VAXO_CMD_GET_DHCP_MODE_BY_IP, 1, on);
}
int VaxoRxGetBaudRate(const uint8_t ip[4], int* baud) {
    return GetBaudRate(kRx, ip, baud);
}
int VaxoRxGetIpAddressByIp(const uint8_t ip[4], uint8_t block[12]) {
    return GetIpAddressByIp(kRx, ip, block);
}
int VaxoRxGetMacAddress(const uint8_t ip[4], uint8_t mac[6]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_GET_MAC_ADDRESS, 1, 6, mac);
}
int VaxoRxSetDeviceNameByIp(const uint8_t ip[4], const uint8_t name[32]) {
    // All 32 bytes are passed on whatever the name's real length, so a shorter name needs a full
    // 32-byte buffer with its tail set by the caller.
    return SetBytesByIp(kRx, ip, VAXO_CMD_SET_DEVICE_NAME_BY_IP, name, 32);
}
int VaxoRxGetDeviceNameByIp(const uint8_t ip[4], uint8_t name[32]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_GET_DEVICE_NAME_BY_IP, 0, 32, name);
}
int VaxoRxFactoryResetByIp(const uint8_t ip[4]) {
    return FactoryResetByIp(kRx, ip);
}
int VaxoRxGetUpgradeState(const uint8_t ip[4], int* state) {
    return GetByteByIp(kRx, ip, VAXO_CMD_GET_UPGRADE_STATE, 0, state);
}
int VaxoRxGetParam41(const uint8_t ip[4], uint8_t out[12]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_GET_PARAM41, 0, 12, out);
}
int VaxoRxSetParam43(const uint8_t ip[4], const uint8_t block16[16]) {
    return SetBytesByIp(kRx, ip, VAXO_CMD_SET_PARAM43, block16, 16);
}
int VaxoRxGetParam45(const uint8_t ip[4], uint8_t out[16]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_GET_PARAM45, 0, 16, out);
}
int VaxoRxSetStreamingMode(const uint8_t ip[4], int mode) {
    // The braces hold the whole payload, here a single byte made from the int.
    return SetByIp(kRx, ip, VAXO_CMD_SET_STREAMING_MODE, {Flag(mode)});
}
int VaxoRxGetStreamingMode(const uint8_t ip[4], int* mode) {
    return GetStreamingMode(kRx, ip, mode);
}
int VaxoRxSetParam51(const uint8_t ip[4], int value) {
    return SetByIp(kRx, ip, VAXO_CMD_SET_PARAM51, {Low(value)});
}
int VaxoRxRebootByIp(const uint8_t ip[4]) {
    return RebootByIp(kRx, ip);
}
int VaxoRxSetScreenMode(const uint8_t ip[4], int on) {
    return SetByIp(kRx, ip, VAXO_CMD_RX_SET_SCREEN_MODE, {Flag(on)});
}
int VaxoRxGetParam259(const uint8_t ip[4], int* value) {
    return GetByteByIp(kRx, ip, VAXO_CMD_RX_GET_PARAM259, 1, value);
}
int VaxoRxGetScreenMode(const uint8_t ip[4], int* on) {
    return GetByteByIp(kRx, ip, VAXO_CMD_RX_GET_SCREEN_MODE, 1, on);
}
int VaxoRxGetTxIpAddress(const uint8_t ip[4], uint8_t txIp[4]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_RX_GET_TX_IP_ADDRESS, 0, 4, txIp);
}
int VaxoRxSetInfoDisplayMode(const uint8_t ip[4], int mode) {
    return SetByIp(kRx, ip, VAXO_CMD_RX_SET_INFO_DISPLAY_MODE, {Low(mode)});
}
int VaxoRxGetInfoDisplayMode(const uint8_t ip[4], int* mode) {
    return GetByteByIp(kRx, ip, VAXO_CMD_RX_GET_INFO_DISPLAY_MODE, 0, mode);
}
int VaxoRxGetFirmwareVersion(const uint8_t ip[4], uint8_t version[32]) {
    return GetBlockByIp(kRx, ip, VAXO_CMD_RX_GET_FIRMWARE_VERSION, 0, 32, version);
}
int VaxoRxWriteData(const uint8_t ip[4], const uint8_t* data, int n) {
    return WriteData(kRx, ip, data, n);
}
int VaxoRxReadData(const uint8_t ip[4], uint8_t** data, int* length) {
    // On success the caller owns the block and releases it with free.
    return ReadData(kRx, ip, data, length);
}

int VaxoRxGetParam53(const uint8_t ip[4], uint16_t* value) {
    // GetByteByIp writes through an int pointer, while the caller's variable is a uint16_t. The
    // local takes the full int, so nothing next to the caller's variable is overwritten, and a
    // failure leaves that variable untouched.
    int byte = 0;
    if (GetByteByIp(kRx, ip, VAXO_CMD_GET_PARAM53, 1, &byte) != 0) return -1;
    *value = static_cast<uint16_t>(byte);
    return 0;
}

int VaxoRxSetGroupId(const uint8_t target[4], int group, const uint8_t mac[6]) {
    // The target is where the datagram goes and the MAC names the device meant. With the broadcast
    // address as target, the MAC alone tells the devices apart.
    return SetGroupId(kRx, target, group, mac);
}
int VaxoRxGetGroupId(const uint8_t target[4], uint16_t* group, const uint8_t mac[6]) {
    return GetGroupId(kRx, target, group, mac);
}
int VaxoRxSetDeviceName(const uint8_t target[4], const uint8_t name[32], const uint8_t mac[6]) {
    return SetDeviceName(kRx, target, name, mac);
}
int VaxoRxGetDeviceName(const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]) {
    return GetDeviceName(kRx, target, name, mac);
}
int VaxoRxSetDeviceId(const uint8_t target[4], int id, const uint8_t mac[6]) {
    return SetDeviceId(kRx, target, id, mac);
}
int VaxoRxGetDeviceId(const uint8_t target[4], uint16_t* id, const uint8_t mac[6]) {
    return GetDeviceId(kRx, target, id, mac);
}

int VaxoRxSetIpAddress(const uint8_t target[4], const uint8_t block[12], const uint8_t mac[6]) {
    // The mark comes before the exchange and stays whatever the exchange returns: a device may
    // have taken the new address even though its answer was lost.
    VaxoMarkAddressUnsettled(mac);
    return SetBytesByMac(kRx, target, mac, VAXO_CMD_SET_IP_ADDRESS, block, 12);
}

int VaxoRxGetIpAddress(const uint8_t target[4], uint8_t block[12], const uint8_t mac[6]) {
    Reply reply;
    // The null pointer and 0 mean that the request carries no data besides the MAC. The reply is
    // decoded only after the exchange succeeded, so a failed one leaves the block unwritten.
    if (ByMac(kRx, target, mac, VAXO_CMD_GET_IP_ADDRESS, nullptr, 0, reply) != 0) return -1;
    return ReadStatusBlock(reply, 12, block);
}

int VaxoRxGetDhcpMode(const uint8_t target[4], int* on, const uint8_t mac[6]) {
    Reply reply;
    if (ByMac(kRx, target, mac, VAXO_CMD_GET_DHCP_MODE, nullptr, 0, reply) != 0) return -1;
    return ReadByte(reply, 1, on);
}

int VaxoRxSetDhcpMode(const uint8_t target[4], int on, const uint8_t mac[6]) {
    // Switching DHCP on or off can move the device to another address, hence the mark, as for a
    // set address.
    VaxoMarkAddressUnsettled(mac);
    return SetByMac(kRx, target, mac, VAXO_CMD_SET_DHCP_MODE, {Flag(on)});
}

int VaxoRxReboot(const uint8_t target[4], const uint8_t mac[6]) {
    // A restarted device may come back with a different address, for instance from a new DHCP
    // lease.
    VaxoMarkAddressUnsettled(mac);
    return SetByMac(kRx, target, mac, VAXO_CMD_REBOOT, {});
}
int VaxoRxFactoryReset(const uint8_t target[4], const uint8_t mac[6]) {
    // A reset can discard a configured address, so the one known until now may stop working.
    VaxoMarkAddressUnsettled(mac);
    return SetByMac(kRx, target, mac, VAXO_CMD_FACTORY_RESET, {});
}
int VaxoRxCommand104(const uint8_t target[4], const uint8_t mac[6]) {
    return SetByMac(kRx, target, mac, VAXO_CMD_COMMAND104, {});
}

int VaxoRxSetParam108(const uint8_t target[4], int value, const uint8_t mac[6]) {
    // Two payload bytes, the high one first, the same order the frame header uses for its code and
    // length.
    return SetByMac(kRx, target, mac, VAXO_CMD_SET_PARAM108, {High(value), Low(value)});
}
