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

// One command of an Update or of a change by MAC: one field of one device.
struct tUpdateCommand {
    bool tx = false;
    int recordIndex = 0;  // in the database list
    std::string mac;      // twelve upper-case hex digits
    UpdateField field = UpdateField::Name;
    std::string value;  // the name sent (its first 32 bytes) or the number sent, as text
    int number = 0;     // a group or device ID as asked for (the wire takes an ID's low byte)
    int result = 0;     // 0 accepted, negative failed; 1 when only planned
    std::string cause;  // why it failed (the exchange's last-error text); empty otherwise
};

// A command setting one field of the device with this MAC: `text` is the name, or the group or
// ID in decimal (read as an Update reads a cell).
tUpdateCommand VaxoFieldCommand(bool tx, const uint8_t mac[6], UpdateField field,
                                const std::string& text);

// Writes a command the device took into its record. An ID keeps the value asked for, so the
// next Update does not send it again.
void VaxoKeepCommand(const tUpdateCommand& command, tDeviceInfo& record);

// Lets another thread end a running Update after the command in flight (the same shape as
// the scan's and the upload's stop requests).
struct tUpdateControl {
    std::atomic<int32_t> stopRequested{0};
};
void VaxoRequestUpdateStop(tUpdateControl* control);

using UpdateObserver = std::function<void(const tUpdateCommand&)>;

const char* VaxoUpdateFieldName(UpdateField field);  // "name", "group", "id"

// How a run of commands for one device goes.
struct tApplyOptions {
    UpdateObserver before;  // told of each command just before it is sent
    UpdateObserver ended;   // told of each as it ends, its result and cause filled in
    const tUpdateControl* control = nullptr;  // a stop ends the run before its next command
    bool dryRun = false;                      // nothing is sent: each result is 1
    bool stopAtFailure = false;               // a refused command ends the run
};
// The one way a field reaches a device by MAC: sends `commands` in their order, each with the
// by-MAC command of its own kind (transmitter or receiver), filling in each result and cause.
// Returns how many ended (those after a stop or a failure that ends the run are not sent).
size_t VaxoApplyCommands(std::vector<tUpdateCommand>& commands, const tApplyOptions& options);

// Reads one field back from the device with this MAC, with the command set of the kind a scan
// listed it as (a MAC no scan listed is asked as a receiver); the answer is taken only from
// where the device answers the scan. The name as its bytes up to the first zero, a number in
// decimal. False when the device did not answer; the cause is the thread's last error.
bool VaxoReadFieldByMac(const uint8_t mac[6], UpdateField field, std::string* value);

// One record's part of an Update: the row compared with it and the commands that make the
// device match the row, in the order they are sent (none when they match already).
struct tUpdateStep {
    bool tx = false;
    int recordIndex = 0;
    tListRow row;
    std::vector<tUpdateCommand> commands;
};

// What an Update of some rows will send, made once: transmitters first, rows in list order.
struct tUpdatePlan {
    std::vector<tUpdateStep> steps;
    size_t commandCount() const;
    bool empty() const { return commandCount() == 0; }
    // Every command, in the order they are sent (result 1: only planned).
    std::vector<tUpdateCommand> commands() const;
};

// Compares every row with the records of `tx` / `rx` whose MAC text equals the row's: each
// differing field (name, then group, then ID) becomes a command. No trace line, and `tx`, `rx`
// and the database are left alone.
tUpdatePlan VaxoPlanUpdate(const std::vector<tListRow>& txRows, const std::vector<tListRow>& rxRows,
                           const tDeviceArray& tx, const tDeviceArray& rx);

// The same against the device database's lists as they are now.
tUpdatePlan VaxoPlanDatabaseUpdate(const std::vector<tListRow>& txRows,
                                   const std::vector<tListRow>& rxRows);

// Sends a plan made against `txCopy` / `rxCopy`, tracing each row and field as an Update does.
// Each success is written into the copy and back into the device database; a failure is traced
// and the Update goes on. A record whose MAC the copy no longer holds at its index is skipped.
// With `dryRun` nothing is sent and nothing written (result 1). `observer` hears of each
// command as it ends; a stop request on `control` ends the Update before its next command.
// Returns the commands that ended.
std::vector<tUpdateCommand> VaxoExecuteUpdate(const tUpdatePlan& plan, tDeviceArray* txCopy,
                                              tDeviceArray* rxCopy, bool dryRun,
                                              const UpdateObserver& observer = {},
                                              const tUpdateControl* control = nullptr);

// The plan of these rows against the copies, executed: what the scan page's Update does.
std::vector<tUpdateCommand> VaxoRunUpdate(const std::vector<tListRow>& txRows,
                                          const std::vector<tListRow>& rxRows, tDeviceArray* txCopy,
                                          tDeviceArray* rxCopy, bool planOnly,
                                          const UpdateObserver& observer = {},
                                          const tUpdateControl* control = nullptr);

// The indices of the rows whose MAC text matches no record of `list`: the rows an Update
// skips because their device did not answer the scan.
std::vector<size_t> VaxoRowsWithoutDevice(const std::vector<tListRow>& rows,
                                          const tDeviceArray& list);
// Those rows named for the operator: "2 devices of the mode did not answer: Lobby Wall, Bar
// Left" ("1 device ..."); a row without a name is named by its MAC. Empty when there are none.
std::string VaxoMissingDevicesNotice(const std::vector<tListRow>& missing);

// Checks the cells of a row read from outside the program (a mode file, an import) before
// they are sent: a device ID must be a whole number 0-255, a group 0-65535, a MAC twelve
// hexadecimal digits. Empty cells pass (an Update reads them as it always has). Returns ""
// or the first problem, naming the cell and its text.
std::string VaxoCheckListRow(const tListRow& row);

// The rows of a device list as the scan page shows them.
std::vector<tListRow> VaxoRowsOf(const tDeviceArray& list);
