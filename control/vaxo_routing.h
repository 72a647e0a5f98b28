// The scan page's Update: every changed name, group and device ID of the two lists sent to
// its device by MAC, in list order, transmitters first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/vaxo_types.h"

// One list row as its cells read: device ID, name, group, MAC (columns 0 to 3).
struct tListRow {
    std::string id;
    std::string name;
    std::string group;
    std::string mac;
};

enum class UpdateField { Name, Group, Id };

// One command of an Update.
struct tUpdateCommand {
    bool tx = false;
    int recordIndex = 0;  // in the database list
    std::string mac;      // twelve upper-case hex digits
    UpdateField field = UpdateField::Name;
    std::string value;  // the name sent (its first 32 bytes) or the number sent, as text
    int result = 0;     // 0 accepted, negative failed; 1 when only planned
    std::string cause;  // why it failed (the exchange's last-error text); empty otherwise
};

// Lets another thread end a running Update after the command in flight (the same shape as
// the scan's and the upload's stop requests).
struct tUpdateControl {
    std::atomic<int32_t> stopRequested{0};
};
void VaxoRequestUpdateStop(tUpdateControl* control);

using UpdateObserver = std::function<void(const tUpdateCommand&)>;

const char* VaxoUpdateFieldName(UpdateField field);  // "name", "group", "id"

// Compares every row with the records of `txCopy` / `rxCopy` whose MAC text equals the row's
// and sends each differing field (name, then group, then ID) by MAC. Each success is written
// into the copy and back into the device database; a failure is traced and the Update goes
// on. With `planOnly` nothing is sent and the database is left alone: the commands are only
// listed (result 1). `observer` hears of each command as it ends. A stop request on
// `control` ends the Update before its next command; the commands sent so far are returned.
std::vector<tUpdateCommand> VaxoRunUpdate(const std::vector<tListRow>& txRows,
                                          const std::vector<tListRow>& rxRows, tDeviceArray* txCopy,
                                          tDeviceArray* rxCopy, bool planOnly,
                                          const UpdateObserver& observer = {},
                                          const tUpdateControl* control = nullptr);

// The commands an Update of these rows would send, in its order (result 1), without a trace
// line and without touching `tx`, `rx` or the database: what a progress display counts on.
std::vector<tUpdateCommand> VaxoPlanUpdate(const std::vector<tListRow>& txRows,
                                           const std::vector<tListRow>& rxRows,
                                           const tDeviceArray& tx, const tDeviceArray& rx);

// The indices of the rows whose MAC text matches no record of `list`: the rows an Update
// skips because their device did not answer the scan.
std::vector<size_t> VaxoRowsWithoutDevice(const std::vector<tListRow>& rows,
                                          const tDeviceArray& list);

// Checks the cells of a row read from outside the program (a mode file, an import) before
// they are sent: a device ID must be a whole number 0-255, a group 0-65535, a MAC twelve
// hexadecimal digits. Empty cells pass (an Update reads them as it always has). Returns ""
// or the first problem, naming the cell and its text.
std::string VaxoCheckListRow(const tListRow& row);

// The rows of a device list as the scan page shows them.
std::vector<tListRow> VaxoRowsOf(const tDeviceArray& list);
