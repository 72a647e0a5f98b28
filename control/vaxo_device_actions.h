// What a front end asks of one device by its address, each with the command set of the
// device's own kind (transmitter or receiver): reboot, factory reset, the network settings and
// firmware versions it reports, a firmware upload. 0 (or true) done; otherwise the cause is the
// thread's last error.
#pragma once

#include <cstdint>
#include <string>

struct tUpgradeProgress;

int VaxoRebootDevice(const uint8_t ip[4], bool tx);
int VaxoFactoryResetDevice(const uint8_t ip[4], bool tx);
// The link state alone (1 up), as a factory-reset device is watched until it is back.
int VaxoReadLinkStatus(const uint8_t ip[4], bool tx, int* link);

// The address block (IP, mask, gateway) and the DHCP mode (1 on) the device reports.
int VaxoReadNetworkBlock(const uint8_t ip[4], bool tx, uint8_t block[12]);
int VaxoReadDhcpMode(const uint8_t ip[4], bool tx, int* on);

struct tFirmwareVersions {
    bool read = false;
    std::string firmware;
    std::string encoder;  // a transmitter's encoder; empty for a receiver
};
tFirmwareVersions VaxoReadFirmwareVersions(const uint8_t ip[4], bool tx);

// The image kinds an upload names: a receiver's firmware, a transmitter's, its encoder's.
enum class FirmwareImage { Rx, Tx, Encoder };
// Uploads `image` and waits for the device to take it, `progress` following the upload (its
// stop request ends it). Negative when a chunk went unanswered or the upload was stopped.
int VaxoUpgradeDevice(const uint8_t ip[4], FirmwareImage kind, const uint8_t* image, int32_t size,
                      tUpgradeProgress* progress);
