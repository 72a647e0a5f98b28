#include "control/vaxo_routing.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "control/vaxo_text.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_tx_commands.h"
#include "trace/vaxo_trace.h"

namespace {

const uint8_t kAllDevices[4] = {255, 255, 255, 255};

// Holds what differs between transmitters and receivers, so that one Updater serves both. isTx
// also selects the database list that a success is written to.
struct KindCommands {
    int isTx;
    int (*setName)(const uint8_t*, const uint8_t*, const uint8_t*);
    int (*setGroup)(const uint8_t*, int, const uint8_t*);
    int (*setId)(const uint8_t*, int, const uint8_t*);
    const char* nameError;
    const char* groupError;
    const char* idError;
};

const KindCommands kTx = {1,
                          VaxoTxSetDeviceName,
                          VaxoTxSetGroupId,
                          VaxoTxSetDeviceId,
                          "VaxoTxSetDeviceName error!!!\n",
                          "VaxoTxSetGroupId error!!!\n",
                          "VaxoTxSetDeviceId error!!!\n"};
const KindCommands kRx = {0,
                          VaxoRxSetDeviceName,
                          VaxoRxSetGroupId,
                          VaxoRxSetDeviceId,
                          "VaxoRxSetDeviceName error!!!\n",
                          "VaxoRxSetGroupId error!!!\n",
                          "VaxoRxSetDeviceId error!!!\n"};

bool IsMacText(const std::string& text) {
    if (text.size() != 12) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Records by MAC text, each MAC's records in list order (a renamed device is listed twice
// until the next scan), so a large list is not searched once per row.
std::vector<std::pair<std::string, int>> RecordsByMac(const tDeviceArray& list) {
    std::vector<std::pair<std::string, int>> byMac;
    byMac.reserve(static_cast<size_t>(std::max(list.entryCount, 0)));
    for (int i = 0; i < list.entryCount; ++i)
        byMac.emplace_back(VaxoMacText(list.pEntries[i].macAddress), i);
    std::sort(byMac.begin(), byMac.end());
    return byMac;
}

// The commands that make `record` match `row`, and the record as it will be once they are
// taken (so a second row for the same device is compared with what the first one sent).
void PlanRecord(const tListRow& row, tUpdateStep& step, tDeviceInfo& record) {
    if (row.name != VaxoDeviceNameText(record.deviceName)) {
        tUpdateCommand command =
            VaxoFieldCommand(step.tx, record.macAddress, UpdateField::Name, row.name);
        VaxoDeviceNameBytes(row.name, record.deviceName);
        step.commands.push_back(std::move(command));
    }
    if (row.group != std::to_string(record.groupId)) {
        step.commands.push_back(
            VaxoFieldCommand(step.tx, record.macAddress, UpdateField::Group, row.group));
        record.groupId = static_cast<uint16_t>(step.commands.back().number);
    }
    if (row.id != std::to_string(record.deviceId)) {
        step.commands.push_back(
            VaxoFieldCommand(step.tx, record.macAddress, UpdateField::Id, row.id));
        record.deviceId = static_cast<uint16_t>(step.commands.back().number);
    }
    for (tUpdateCommand& command : step.commands) command.recordIndex = step.recordIndex;
}

void PlanKind(bool tx, const std::vector<tListRow>& rows, const tDeviceArray& list,
              tUpdatePlan& plan) {
    // The plan works on its own copies of the records: nothing is written anywhere.
    std::vector<tDeviceInfo> records(list.pEntries, list.pEntries + std::max(list.entryCount, 0));
    const auto byMac = RecordsByMac(list);
    for (const tListRow& row : rows)
        for (auto it = std::lower_bound(byMac.begin(), byMac.end(), std::make_pair(row.mac, 0));
             it != byMac.end() && it->first == row.mac; ++it) {
            tUpdateStep step;
            step.tx = tx;
            step.recordIndex = it->second;
            step.row = row;
            PlanRecord(row, step, records[static_cast<size_t>(it->second)]);
            plan.steps.push_back(std::move(step));
        }
}

// The trace line an Update writes before sending a field of a row.
void TraceField(const tUpdateStep& step, UpdateField field) {
    const char* prefix = step.tx ? "strTx" : "strRx";
    const int i = step.recordIndex;
    switch (field) {
        case UpdateField::Name:
            if (step.tx) {
                VaxoLog("111111 i :%d, strTxNameItem:%s change\n", i, step.row.name.c_str());
            } else {
                VaxoLog("i :%d, strRxNameItem:%s change\n", i, step.row.name.c_str());
                VaxoLog("new name len:%d, name:%s \n", static_cast<int>(step.row.name.size()),
                        step.row.name.c_str());
            }
            break;
        case UpdateField::Group:
            VaxoLog("i :%d, %sChanelItem:%s change\n", i, prefix, step.row.group.c_str());
            break;
        case UpdateField::Id:
            VaxoLog("i :%d, %sDeviceIdItem:%s change\n", i, prefix, step.row.id.c_str());
            break;
    }
}

}  // namespace

void VaxoKeepCommand(const tUpdateCommand& command, tDeviceInfo& record) {
    switch (command.field) {
        case UpdateField::Name:
            VaxoDeviceNameBytes(command.value, record.deviceName);
            break;
        case UpdateField::Group:
            record.groupId = static_cast<uint16_t>(command.number);
            break;
        case UpdateField::Id:
            // The record keeps the 16-bit value the row asked for, so the next Update does not
            // send it again.
            record.deviceId = static_cast<uint16_t>(command.number);
            break;
    }
}

tUpdateCommand VaxoFieldCommand(bool tx, const uint8_t mac[6], UpdateField field,
                                const std::string& text) {
    tUpdateCommand command;
    command.tx = tx;
    command.mac = VaxoMacText(mac);
    command.field = field;
    if (field == UpdateField::Name) {
        uint8_t name[32];
        VaxoDeviceNameBytes(text, name);
        command.value.assign(reinterpret_cast<const char*>(name),
                             strnlen(reinterpret_cast<const char*>(name), 32));
    } else {
        command.number = static_cast<uint16_t>(VaxoReadDecimal(text));
        command.value =
            std::to_string(field == UpdateField::Id ? command.number & 0xFF : command.number);
    }
    return command;
}

size_t VaxoApplyCommands(std::vector<tUpdateCommand>& commands, const tApplyOptions& options) {
    size_t ended = 0;
    for (tUpdateCommand& command : commands) {
        if (options.control && options.control->stopRequested.load() != 0) break;
        if (options.before) options.before(command);
        const KindCommands& kind = command.tx ? kTx : kRx;
        uint8_t mac[6] = {};
        VaxoParseMac(command.mac, mac);
        if (options.dryRun) {
            command.result = 1;
        } else if (command.field == UpdateField::Name) {
            uint8_t name[32];
            VaxoDeviceNameBytes(command.value, name);
            command.result = kind.setName(kAllDevices, name, mac);
        } else if (command.field == UpdateField::Group) {
            command.result = kind.setGroup(kAllDevices, command.number, mac);
        } else {
            command.result = kind.setId(kAllDevices, command.number, mac);
        }
        command.cause = command.result < 0 ? VaxoLastErrorText() : std::string();
        ++ended;
        if (options.ended) options.ended(command);
        if (command.result < 0 && options.stopAtFailure) break;
    }
    return ended;
}

bool VaxoReadFieldByMac(const uint8_t mac[6], UpdateField field, std::string* value) {
    const bool tx = VaxoGetListedKind(mac) == VAXO_TYPE_TX;
    if (field == UpdateField::Name) {
        uint8_t name[32];
        if ((tx ? VaxoTxGetDeviceName : VaxoRxGetDeviceName)(kAllDevices, name, mac) != 0)
            return false;
        value->assign(reinterpret_cast<const char*>(name),
                      strnlen(reinterpret_cast<const char*>(name), 32));
        return true;
    }
    uint16_t number = 0;
    const int result =
        field == UpdateField::Group
            ? (tx ? VaxoTxGetGroupId : VaxoRxGetGroupId)(kAllDevices, &number, mac)
            : (tx ? VaxoTxGetDeviceId : VaxoRxGetDeviceId)(kAllDevices, &number, mac);
    if (result != 0) return false;
    *value = std::to_string(number);
    return true;
}

size_t tUpdatePlan::commandCount() const {
    size_t n = 0;
    for (const tUpdateStep& step : steps) n += step.commands.size();
    return n;
}

std::vector<tUpdateCommand> tUpdatePlan::commands() const {
    std::vector<tUpdateCommand> all;
    all.reserve(commandCount());
    for (const tUpdateStep& step : steps)
        for (tUpdateCommand command : step.commands) {
            command.result = 1;
            all.push_back(std::move(command));
        }
    return all;
}

tUpdatePlan VaxoPlanUpdate(const std::vector<tListRow>& txRows, const std::vector<tListRow>& rxRows,
                           const tDeviceArray& tx, const tDeviceArray& rx) {
    tUpdatePlan plan;
    PlanKind(true, txRows, tx, plan);
    PlanKind(false, rxRows, rx, plan);
    return plan;
}

tUpdatePlan VaxoPlanDatabaseUpdate(const std::vector<tListRow>& txRows,
                                   const std::vector<tListRow>& rxRows) {
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    tUpdatePlan plan = VaxoPlanUpdate(txRows, rxRows, tx, rx);
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);
    return plan;
}

// Nothing here sets the flag back to 0, so a control used again would end the next Update before
// its first command.
void VaxoRequestUpdateStop(tUpdateControl* control) {
    if (control) control->stopRequested.store(1);
}

const char* VaxoUpdateFieldName(UpdateField field) {
    switch (field) {
        case UpdateField::Name:
            return "name";
        case UpdateField::Group:
            return "group";
        default:
            return "id";
    }
}

std::vector<tUpdateCommand> VaxoExecuteUpdate(const tUpdatePlan& plan, tDeviceArray* txCopy,
                                              tDeviceArray* rxCopy, bool dryRun,
                                              const UpdateObserver& observer,
                                              const tUpdateControl* control) {
    std::vector<tUpdateCommand> done;
    done.reserve(plan.commandCount());
    for (const tUpdateStep& step : plan.steps) {
        if (control && control->stopRequested.load() != 0) break;
        tDeviceArray* copy = step.tx ? txCopy : rxCopy;
        if (!copy || step.recordIndex >= copy->entryCount) continue;
        tDeviceInfo& record = copy->pEntries[step.recordIndex];
        if (VaxoMacText(record.macAddress) != step.row.mac) continue;
        if (step.tx)
            VaxoLog("000000 i :%d, strTxNameItem:%s change\n", step.recordIndex,
                    step.row.name.c_str());
        std::vector<tUpdateCommand> commands = step.commands;
        tApplyOptions options;
        options.control = control;
        options.dryRun = dryRun;
        options.before = [&step](const tUpdateCommand& c) { TraceField(step, c.field); };
        options.ended = [&](const tUpdateCommand& c) {
            const KindCommands& kind = step.tx ? kTx : kRx;
            if (c.result < 0) {
                VaxoLog("%s", c.field == UpdateField::Name    ? kind.nameError
                              : c.field == UpdateField::Group ? kind.groupError
                                                              : kind.idError);
            } else {
                VaxoKeepCommand(c, record);
                if (!dryRun) VaxoUpdateDeviceInfo(kind.isTx, step.recordIndex, &record);
            }
            done.push_back(c);
            if (observer) observer(done.back());
        };
        VaxoApplyCommands(commands, options);
    }
    return done;
}

std::vector<tUpdateCommand> VaxoRunUpdate(const std::vector<tListRow>& txRows,
                                          const std::vector<tListRow>& rxRows, tDeviceArray* txCopy,
                                          tDeviceArray* rxCopy, bool planOnly,
                                          const UpdateObserver& observer,
                                          const tUpdateControl* control) {
    const tDeviceArray none{};
    const tUpdatePlan plan =
        VaxoPlanUpdate(txRows, rxRows, txCopy ? *txCopy : none, rxCopy ? *rxCopy : none);
    return VaxoExecuteUpdate(plan, txCopy, rxCopy, planOnly, observer, control);
}

// Matches the MAC text exactly, as Run does, so the rows listed here are those for which Run finds
// no record. A row with an empty MAC is among them.
std::vector<size_t> VaxoRowsWithoutDevice(const std::vector<tListRow>& rows,
                                          const tDeviceArray& list) {
    std::unordered_set<std::string> macs;
    for (int i = 0; i < list.entryCount; ++i) macs.insert(VaxoMacText(list.pEntries[i].macAddress));
    std::vector<size_t> missing;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!macs.count(rows[i].mac)) missing.push_back(i);
    return missing;
}

std::string VaxoMissingDevicesNotice(const std::vector<tListRow>& missing) {
    if (missing.empty()) return {};
    std::string text = std::to_string(missing.size()) +
                       (missing.size() == 1 ? " device" : " devices") +
                       " of the mode did not answer: ";
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) text += ", ";
        text += missing[i].name.empty() ? missing[i].mac : missing[i].name;
    }
    return text;
}

std::string VaxoCheckListRow(const tListRow& row) {
    auto problem = [](const char* cell, const std::string& text, const char* rule) {
        return std::string(cell) + " \"" + text + "\" is not " + rule;
    };
    if (!row.id.empty() && !VaxoParseDigits(row.id, 255))
        return problem("device ID", row.id, "a whole number from 0 to 255");
    if (!row.group.empty() && !VaxoParseDigits(row.group, 65535))
        return problem("group", row.group, "a whole number from 0 to 65535");
    if (!row.mac.empty() && !IsMacText(row.mac))
        return problem("MAC", row.mac, "twelve hexadecimal digits");
    return {};
}

// Uses the same text conversions that UpdateRecord compares with, so an unedited row shows no
// difference from the record it was made from.
std::vector<tListRow> VaxoRowsOf(const tDeviceArray& list) {
    std::vector<tListRow> rows;
    for (int i = 0; i < list.entryCount; ++i) {
        const tDeviceInfo& r = list.pEntries[i];
        rows.push_back({std::to_string(r.deviceId), VaxoDeviceNameText(r.deviceName),
                        std::to_string(r.groupId), VaxoMacText(r.macAddress)});
    }
    return rows;
}
