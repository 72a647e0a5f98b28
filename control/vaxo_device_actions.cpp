/*
 * Picks the receiver's or the transmitter's command from the caller's `tx` flag or image kind and
 * hands its result back unchanged. Nothing here checks which kind the device really is, so the
 * caller must know it. Only the firmware-version read does more, turning reply bytes into text.
 */
#include "control/vaxo_device_actions.h"

#include "control/vaxo_text.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_tx_commands.h"
#include "protocol/vaxo_upgrade.h"

int VaxoRebootDevice(const uint8_t ip[4], bool tx) {
    return tx ? VaxoTxRebootByIp(ip) : VaxoRxRebootByIp(ip);
}

int VaxoFactoryResetDevice(const uint8_t ip[4], bool tx) {
    return tx ? VaxoTxFactoryResetByIp(ip) : VaxoRxFactoryResetByIp(ip);
}

int VaxoReadLinkStatus(const uint8_t ip[4], bool tx, int* link) {
    return tx ? VaxoTxGetLinkStatus(ip, link) : VaxoRxGetLinkStatus(ip, link);
}

int VaxoReadNetworkBlock(const uint8_t ip[4], bool tx, uint8_t block[12]) {
    return tx ? VaxoTxGetIpAddressByIp(ip, block) : VaxoRxGetIpAddressByIp(ip, block);
}

int VaxoReadDhcpMode(const uint8_t ip[4], bool tx, int* on) {
    return tx ? VaxoTxGetDhcpModeByIp(ip, on) : VaxoRxGetDhcpModeByIp(ip, on);
}

tFirmwareVersions VaxoReadFirmwareVersions(const uint8_t ip[4], bool tx) {
    tFirmwareVersions versions;
    if (tx) {
        // The transmitter's reply holds two texts of 32 bytes: the firmware version, then the
        // encoder's from byte 32.
        uint8_t texts[64] = {};
        versions.read = VaxoTxGetFirmwareVersion(ip, texts) == 0;
        if (versions.read) {
            versions.firmware = VaxoDeviceNameText(texts);
            versions.encoder = VaxoDeviceNameText(texts + 32);
        }
    } else {
        uint8_t text[32] = {};
        versions.read = VaxoRxGetFirmwareVersion(ip, text) == 0;
        // After a failed read the text stays empty and `read` is false.
        if (versions.read) versions.firmware = VaxoDeviceNameText(text);
    }
    return versions;
}

int VaxoUpgradeDevice(const uint8_t ip[4], FirmwareImage kind, const uint8_t* image, int32_t size,
                      tUpgradeProgress* progress) {
    if (kind == FirmwareImage::Rx) return VaxoRxUpgradeFirmware(ip, image, size, progress);
    // Rx has already returned, so Encoder is the kind left for 2.
    return VaxoTxUpgradeFirmware(ip, kind == FirmwareImage::Tx ? 1 : 2, image, size, progress);
}
