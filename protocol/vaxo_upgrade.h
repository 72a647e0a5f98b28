// Firmware upload: the image in chunks of at most 8192 bytes (code 37), then the device's
// upgrade state (code 39) polled every 200 ms until it reports success or failure.
#pragma once

#include <atomic>
#include <cstdint>

// Published by the uploader, read by any other thread.
struct tUpgradeProgress {
    std::atomic<int32_t> position{0};  // offset of the chunk being sent
    std::atomic<int32_t> state{0};     // one of the VAXO_UPGRADE_* values below
    std::atomic<int32_t> stopRequested{0};
    std::atomic<int32_t> accepted{0};  // image bytes the device has accepted so far
    // Told on the uploading thread after each chunk the device accepted, each state it
    // reported and the outcome (null: nobody is told). Set before the upload starts.
    void (*onChange)(const tUpgradeProgress& progress, void* user) = nullptr;
    void* changeUser = nullptr;
};

enum : int32_t {
    VAXO_UPGRADE_UPLOADING = 0,
    VAXO_UPGRADE_UPGRADING = 1,
    VAXO_UPGRADE_SUCCESS = 2,
    VAXO_UPGRADE_FAILED = 3,
    VAXO_UPGRADE_UPLOAD_FAILED = 238,  // a chunk went unanswered in all 5 attempts
    VAXO_UPGRADE_NO_RESPONSE = 239,    // the state query went unanswered in all its attempts
    VAXO_UPGRADE_INVALID_TYPE = 240,
    VAXO_UPGRADE_INVALID_SIZE = 241,
    VAXO_UPGRADE_WRONG_POSITION = 242,
    VAXO_UPGRADE_INVALID_WRITE_SIZE = 243,
    VAXO_UPGRADE_NO_MEMORY = 255,
    // Not a device code (those are single bytes): the upload was asked to stop.
    VAXO_UPGRADE_STOPPED = 256,
};

constexpr int VAXO_UPGRADE_CHUNK = 8192;
constexpr int VAXO_UPGRADE_HEADER = 13;

// Image type 0. Returns 0 when the last chunk exchange succeeded (the outcome is in
// progress->state), negative when a chunk went unanswered or the upload was stopped.
int VaxoRxUpgradeFirmware(const uint8_t target[4], const uint8_t* image, int32_t size,
                          tUpgradeProgress* progress);
// `imageType`: 1 transmitter firmware, 2 encoder firmware.
int VaxoTxUpgradeFirmware(const uint8_t target[4], int imageType, const uint8_t* image,
                          int32_t size, tUpgradeProgress* progress);

// Asks a running upload to stop between two exchanges; it then reports VAXO_UPGRADE_STOPPED.
void VaxoRequestUpgradeStop(tUpgradeProgress* progress);

// The text shown for a final state ("Firmware Upgrade Is Success!", ...); null for 0 and 1.
const char* VaxoUpgradeStateText(int32_t state);
