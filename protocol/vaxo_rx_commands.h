// The receiver (decoder) command set. Every function runs one exchange and returns 0, or -1
// when the exchange failed, the answer was too short for what is read, or a status byte was
// not 0, with the cause as the thread's last error (vaxo_error.h); outputs are written only
// on success. By-IP commands go by TCP to the device's
// address; by-MAC commands go by UDP to `target` (255.255.255.255) with the MAC first. The
// by-MAC network commands (92 to 102) serve transmitters as well.
#pragma once

#include <cstdint>

#include "protocol/vaxo_types.h"

// By IP.
int VaxoRxSetDhcpModeByIp(const uint8_t ip[4], int on);
int VaxoRxSetIpAddressByIp(const uint8_t ip[4], const uint8_t block[12]);  // address, mask, gateway
int VaxoRxSetGroupIdByIp(const uint8_t ip[4], int group);
int VaxoRxSetBaudRate(const uint8_t ip[4], int baud);
int VaxoRxSetMacAddress(const uint8_t ip[4], const uint8_t mac[6]);
int VaxoRxSetParam11(const uint8_t ip[4], const uint8_t block16[16]);
int VaxoRxGetLinkStatus(const uint8_t ip[4], int* status);
int VaxoRxGetHdcpStatus(const uint8_t ip[4], int* status);
int VaxoRxGetVideoLockStatus(const uint8_t ip[4], int* status);
int VaxoRxGetGroupIdByIp(const uint8_t ip[4], uint16_t* group);
int VaxoRxGetDhcpModeByIp(const uint8_t ip[4], int* on);
int VaxoRxGetBaudRate(const uint8_t ip[4], int* baud);
int VaxoRxGetIpAddressByIp(const uint8_t ip[4], uint8_t block[12]);
int VaxoRxGetMacAddress(const uint8_t ip[4], uint8_t mac[6]);
int VaxoRxSetDeviceNameByIp(const uint8_t ip[4], const uint8_t name[32]);
int VaxoRxGetDeviceNameByIp(const uint8_t ip[4], uint8_t name[32]);
int VaxoRxFactoryResetByIp(const uint8_t ip[4]);
int VaxoRxGetUpgradeState(const uint8_t ip[4], int* state);
int VaxoRxGetParam41(const uint8_t ip[4], uint8_t out[12]);
int VaxoRxSetParam43(const uint8_t ip[4], const uint8_t block16[16]);
int VaxoRxGetParam45(const uint8_t ip[4], uint8_t out[16]);
int VaxoRxSetStreamingMode(const uint8_t ip[4], int mode);
int VaxoRxGetStreamingMode(const uint8_t ip[4], int* mode);
int VaxoRxSetParam51(const uint8_t ip[4], int value);
int VaxoRxGetParam53(const uint8_t ip[4], uint16_t* value);
int VaxoRxRebootByIp(const uint8_t ip[4]);
int VaxoRxSetScreenMode(const uint8_t ip[4], int on);
int VaxoRxGetParam259(const uint8_t ip[4], int* value);
int VaxoRxGetScreenMode(const uint8_t ip[4], int* on);
int VaxoRxGetTxIpAddress(const uint8_t ip[4], uint8_t txIp[4]);
int VaxoRxSetInfoDisplayMode(const uint8_t ip[4], int mode);
int VaxoRxGetInfoDisplayMode(const uint8_t ip[4], int* mode);
int VaxoRxGetFirmwareVersion(const uint8_t ip[4], uint8_t version[32]);
// Sends nothing and returns 0 for n 0 or null data; -1 when its buffer cannot be had.
int VaxoRxWriteData(const uint8_t ip[4], const uint8_t* data, int n);
// The block (malloc'ed, the caller frees it) and its length; null and 0 on failure.
int VaxoRxReadData(const uint8_t ip[4], uint8_t** data, int* length);

// By MAC.
int VaxoRxSetGroupId(const uint8_t target[4], int group, const uint8_t mac[6]);
int VaxoRxGetGroupId(const uint8_t target[4], uint16_t* group, const uint8_t mac[6]);
int VaxoRxSetDeviceName(const uint8_t target[4], const uint8_t name[32], const uint8_t mac[6]);
int VaxoRxGetDeviceName(const uint8_t target[4], uint8_t name[32], const uint8_t mac[6]);
int VaxoRxSetDeviceId(const uint8_t target[4], int id, const uint8_t mac[6]);
int VaxoRxGetDeviceId(const uint8_t target[4], uint16_t* id, const uint8_t mac[6]);
int VaxoRxSetIpAddress(const uint8_t target[4], const uint8_t block[12], const uint8_t mac[6]);
int VaxoRxGetIpAddress(const uint8_t target[4], uint8_t block[12], const uint8_t mac[6]);
int VaxoRxGetDhcpMode(const uint8_t target[4], int* on, const uint8_t mac[6]);
int VaxoRxSetDhcpMode(const uint8_t target[4], int on, const uint8_t mac[6]);
int VaxoRxReboot(const uint8_t target[4], const uint8_t mac[6]);
int VaxoRxFactoryReset(const uint8_t target[4], const uint8_t mac[6]);
int VaxoRxCommand104(const uint8_t target[4], const uint8_t mac[6]);
int VaxoRxSetParam108(const uint8_t target[4], int value, const uint8_t mac[6]);
