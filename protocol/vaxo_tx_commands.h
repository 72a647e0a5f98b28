// The transmitter (encoder) command set. Every function runs one exchange and returns 0, or -1
// when the exchange failed, the answer was too short for what is read, or a status byte was
// not 0, with the cause as the thread's last error (vaxo_error.h); outputs are written only
// on success. By-IP commands go by TCP to the device's
// address; by-MAC commands go by UDP to `target` (255.255.255.255) with the MAC first.
#pragma once

#include <cstdint>

#include "protocol/vaxo_types.h"

// Answer of VaxoTxGetParam259.
struct tTxParam259 {
    uint8_t value[4];
    uint8_t firstEntry[128];
    int32_t extraCount;  // 0..4
    uint8_t extraEntries[4][128];
};

// By IP.
int VaxoTxSetDhcpModeByIp(const uint8_t ip[4], int on);
int VaxoTxSetIpAddressByIp(const uint8_t ip[4], const uint8_t block[12]);  // address, mask, gateway
int VaxoTxSetGroupIdByIp(const uint8_t ip[4], int group);
int VaxoTxSetBaudRate(const uint8_t ip[4], int baud);
int VaxoTxSetMacAddress(const uint8_t ip[4], const uint8_t mac[6]);
int VaxoTxSetParam11(const uint8_t ip[4], const uint8_t block16[16]);
int VaxoTxGetLinkStatus(const uint8_t ip[4], int* status);
int VaxoTxGetHdcpStatus(const uint8_t ip[4], int* status);
int VaxoTxGetVideoLockStatus(const uint8_t ip[4], int* status);
int VaxoTxGetGroupIdByIp(const uint8_t ip[4], uint16_t* group);
int VaxoTxGetDhcpModeByIp(const uint8_t ip[4], int* on);
int VaxoTxGetBaudRate(const uint8_t ip[4], int* baud);
int VaxoTxGetIpAddressByIp(const uint8_t ip[4], uint8_t block[12]);
int VaxoTxGetMacAddress(const uint8_t ip[4], uint8_t mac[6]);
int VaxoTxSetDeviceNameByIp(const uint8_t ip[4], const uint8_t name[32]);
int VaxoTxGetDeviceNameByIp(const uint8_t ip[4], uint8_t name[32]);
int VaxoTxFactoryResetByIp(const uint8_t ip[4]);
int VaxoTxGetUpgradeState(const uint8_t ip[4], int* state);
int VaxoTxGetParam41(const uint8_t ip[4], uint8_t out[12]);
int VaxoTxSetParam43(const uint8_t ip[4], const uint8_t block16[16]);
int VaxoTxGetParam45(const uint8_t ip[4], uint8_t out[16]);
int VaxoTxSetStreamingMode(const uint8_t ip[4], int mode);
int VaxoTxGetStreamingMode(const uint8_t ip[4], int* mode);
int VaxoTxSetParam51(const uint8_t ip[4], int value);
int VaxoTxGetParam53(const uint8_t ip[4], uint16_t* value);
int VaxoTxRebootByIp(const uint8_t ip[4]);
int VaxoTxSetVideoBitrate(const uint8_t ip[4], int selector, int kbps);
int VaxoTxGetParam259(const uint8_t ip[4], tTxParam259* out);
int VaxoTxSetStreamOutputPath(const uint8_t ip[4], int path);
int VaxoTxSetDownscale(const uint8_t ip[4], int selector, int target);
int VaxoTxGetVideoBitrate(const uint8_t ip[4], int selector, uint16_t* kbps);
int VaxoTxGetStreamOutputPath(const uint8_t ip[4], int* path);
int VaxoTxGetDownscale(const uint8_t ip[4], int* fullHdTarget, int* hdTarget);
// Transmitter version (32 bytes) then encoder version (32 bytes).
int VaxoTxGetFirmwareVersion(const uint8_t ip[4], uint8_t versions[64]);
// Sends nothing and returns 0 for n 0 or null data; -1 when its buffer cannot be had.
int VaxoTxWriteData(const uint8_t ip[4], const uint8_t* data, int n);
// The block (malloc'ed, the caller frees it) and its length; null and 0 on failure.
int VaxoTxReadData(const uint8_t ip[4], uint8_t** data, int* length);

// By MAC.
int VaxoTxSetGroupId(const uint8_t target[4], int group, const uint8_t mac[6]);
int VaxoTxGetGroupId(const uint8_t target[4], uint16_t* group, const uint8_t mac[6]);
int VaxoTxSetDeviceName(const uint8_t target[4], const uint8_t name[32], const uint8_t mac[6]);
int VaxoTxGetDeviceName(const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]);
int VaxoTxSetDeviceId(const uint8_t target[4], int id, const uint8_t mac[6]);
int VaxoTxGetDeviceId(const uint8_t target[4], uint16_t* id, const uint8_t mac[6]);
