// Every setting of one transmitter or receiver, read and written by IP in the order the
// setup pages use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct tTxSetupInfo {
    uint8_t deviceName[32];
    int32_t dhcpMode;
    int32_t streamingMode;
    uint8_t ipSetup[12];  // address, mask, gateway
    int32_t uartBaudrate;
    uint16_t fHdBitrate;
    uint16_t hdBitrate;
    uint16_t sdBitrate;
    int32_t streamOutputPath;
    int32_t fullHdDownscale;
    int32_t hdDownscale;
    uint16_t groupId;
    uint8_t macAddress[6];
    uint8_t txFirmwareVersion[32];
    uint8_t encoderFirmwareVersion[32];
};

struct tRxSetupInfo {
    uint8_t deviceName[32];
    int32_t dhcpMode;
    int32_t streamingMode;
    uint8_t ipSetup[12];
    int32_t uartBaudrate;
    uint8_t txIpAddress[4];
    int32_t screenMode;
    uint16_t groupId;
    int32_t osdMode;
    uint8_t macAddress[6];
    uint8_t rxFirmwareVersion[32];
};

// One command of a read or an update, as it went.
struct tSetupStep {
    const char* field;     // the record's field name ("deviceName", "fHdBitrate", ...)
    const char* function;  // the command function ("VaxoTxGetDeviceNameByIp", ...)
    int result;            // 0 or negative
};
using SetupStepObserver = std::function<void(const tSetupStep&)>;

// Reads every setting in the page's order; a failed getter leaves its field as it was.
// Returns the number of getters that failed.
int VaxoReadTxSetup(const uint8_t ip[4], tTxSetupInfo* info,
                    const SetupStepObserver& observer = {});
int VaxoReadRxSetup(const uint8_t ip[4], tRxSetupInfo* info,
                    const SetupStepObserver& observer = {});

// Sends, in the page's order, each field of `wanted` that differs from `current`; the first
// failing setter ends the run. Returns 0 when everything sent was accepted (also when nothing
// differed), else the failing setter's result. `sent` receives the number of setters sent.
int VaxoUpdateTxSetup(const uint8_t ip[4], const tTxSetupInfo& current, const tTxSetupInfo& wanted,
                      int* sent = nullptr, const SetupStepObserver& observer = {});
int VaxoUpdateRxSetup(const uint8_t ip[4], const tRxSetupInfo& current, const tRxSetupInfo& wanted,
                      int* sent = nullptr, const SetupStepObserver& observer = {});
