#include "control/vaxo_routing.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "control/vaxo_text.h"
#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_tx_commands.h"
#include "trace/vaxo_trace.h"

namespace {

const uint8_t kAllDevices[4] = {255, 255, 255, 255};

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

class Updater {
  public:
    Updater(bool planOnly, const UpdateObserver& observer, std::vector<tUpdateCommand>& out,
            const tUpdateControl* control, bool silent = false)
        : planOnly_(planOnly), observer_(observer), out_(out), control_(control), silent_(silent) {}

    void Run(const KindCommands& kind, const std::vector<tListRow>& rows, tDeviceArray* copy) {
        if (!copy) return;
        // Records by MAC text, each MAC's records in list order (a renamed device is listed
        // twice until the next scan), so a large list is not searched once per row.
        std::vector<std::pair<std::string, int>> byMac;
        byMac.reserve(static_cast<size_t>(std::max(copy->entryCount, 0)));
        for (int i = 0; i < copy->entryCount; ++i)
            byMac.emplace_back(VaxoMacText(copy->pEntries[i].macAddress), i);
        std::sort(byMac.begin(), byMac.end());
        for (const tListRow& row : rows) {
            if (Stopped()) return;
            for (auto it = std::lower_bound(byMac.begin(), byMac.end(), std::make_pair(row.mac, 0));
                 it != byMac.end() && it->first == row.mac; ++it)
                UpdateRecord(kind, row, it->second, copy->pEntries[it->second]);
        }
    }

  private:
    template <class... Args>
    void Log(const char* format, Args... args) const {
        if (!silent_) VaxoLog(format, args...);
    }

    // Checked before each command, so a stop request ends the Update after the one in flight.
    bool Stopped() const { return control_ && control_->stopRequested.load() != 0; }

    void UpdateRecord(const KindCommands& kind, const tListRow& row, int i, tDeviceInfo& record) {
        const char* prefix = kind.isTx ? "strTx" : "strRx";
        if (kind.isTx) Log("000000 i :%d, strTxNameItem:%s change\n", i, row.name.c_str());

        if (Stopped()) return;
        if (row.name != VaxoDeviceNameText(record.deviceName)) {
            if (kind.isTx) {
                Log("111111 i :%d, strTxNameItem:%s change\n", i, row.name.c_str());
            } else {
                Log("i :%d, strRxNameItem:%s change\n", i, row.name.c_str());
                Log("new name len:%d, name:%s \n", static_cast<int>(row.name.size()),
                    row.name.c_str());
            }
            uint8_t name[32];
            VaxoDeviceNameBytes(row.name, name);
            const int result =
                Send(kind, record, i, UpdateField::Name,
                     std::string(reinterpret_cast<const char*>(name),
                                 strnlen(reinterpret_cast<const char*>(name), 32)),
                     [&] { return kind.setName(kAllDevices, name, record.macAddress); });
            if (result == 0) std::memcpy(record.deviceName, name, 32);
            Finish(kind, i, record, result, kind.nameError);
        }
        if (Stopped()) return;
        if (row.group != std::to_string(record.groupId)) {
            Log("i :%d, %sChanelItem:%s change\n", i, prefix, row.group.c_str());
            const auto group = static_cast<uint16_t>(VaxoReadDecimal(row.group));
            const int result =
                Send(kind, record, i, UpdateField::Group, std::to_string(group),
                     [&] { return kind.setGroup(kAllDevices, group, record.macAddress); });
            if (result == 0) record.groupId = group;
            Finish(kind, i, record, result, kind.groupError);
        }
        if (Stopped()) return;
        if (row.id != std::to_string(record.deviceId)) {
            Log("i :%d, %sDeviceIdItem:%s change\n", i, prefix, row.id.c_str());
            const auto id = static_cast<uint16_t>(VaxoReadDecimal(row.id));
            // The wire carries the low byte; the record keeps the 16-bit value the row asked for,
            // so the next Update does not send it again.
            const int result = Send(kind, record, i, UpdateField::Id, std::to_string(id & 0xFF),
                                    [&] { return kind.setId(kAllDevices, id, record.macAddress); });
            if (result == 0) record.deviceId = id;
            Finish(kind, i, record, result, kind.idError);
        }
    }

    template <class SendFn>
    int Send(const KindCommands& kind, const tDeviceInfo& record, int i, UpdateField field,
             std::string value, SendFn send) {
        tUpdateCommand command;
        command.tx = kind.isTx != 0;
        command.recordIndex = i;
        command.mac = VaxoMacText(record.macAddress);
        command.field = field;
        command.value = std::move(value);
        command.result = planOnly_ ? 1 : send();
        if (command.result < 0) command.cause = VaxoLastErrorText();
        const int result = command.result;
        out_.push_back(std::move(command));
        if (observer_) observer_(out_.back());
        return result == 1 ? 0 : result;
    }

    void Finish(const KindCommands& kind, int i, const tDeviceInfo& record, int result,
                const char* error) {
        if (result < 0) {
            Log("%s", error);
        } else if (!planOnly_) {
            VaxoUpdateDeviceInfo(kind.isTx, i, &record);
        }
    }

    bool planOnly_;
    const UpdateObserver& observer_;
    std::vector<tUpdateCommand>& out_;
    const tUpdateControl* control_;
    bool silent_;  // a plan shown to the operator before the real run: no trace of its own
};

}  // namespace

std::vector<tUpdateCommand> VaxoPlanUpdate(const std::vector<tListRow>& txRows,
                                           const std::vector<tListRow>& rxRows,
                                           const tDeviceArray& tx, const tDeviceArray& rx) {
    // The plan works on its own copies of the records: nothing is written anywhere.
    std::vector<tDeviceInfo> txRecords(tx.pEntries, tx.pEntries + tx.entryCount);
    std::vector<tDeviceInfo> rxRecords(rx.pEntries, rx.pEntries + rx.entryCount);
    tDeviceArray txCopy{txRecords.data(), tx.entryCount};
    tDeviceArray rxCopy{rxRecords.data(), rx.entryCount};
    std::vector<tUpdateCommand> commands;
    const UpdateObserver none;
    Updater updater(true, none, commands, nullptr, true);
    updater.Run(kTx, txRows, &txCopy);
    updater.Run(kRx, rxRows, &rxCopy);
    return commands;
}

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

std::vector<tUpdateCommand> VaxoRunUpdate(const std::vector<tListRow>& txRows,
                                          const std::vector<tListRow>& rxRows, tDeviceArray* txCopy,
                                          tDeviceArray* rxCopy, bool planOnly,
                                          const UpdateObserver& observer,
                                          const tUpdateControl* control) {
    std::vector<tUpdateCommand> commands;
    commands.reserve(3 * (txRows.size() + rxRows.size()));
    Updater updater(planOnly, observer, commands, control);
    updater.Run(kTx, txRows, txCopy);
    updater.Run(kRx, rxRows, rxCopy);
    return commands;
}

std::vector<size_t> VaxoRowsWithoutDevice(const std::vector<tListRow>& rows,
                                          const tDeviceArray& list) {
    std::unordered_set<std::string> macs;
    for (int i = 0; i < list.entryCount; ++i) macs.insert(VaxoMacText(list.pEntries[i].macAddress));
    std::vector<size_t> missing;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!macs.count(rows[i].mac)) missing.push_back(i);
    return missing;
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

std::vector<tListRow> VaxoRowsOf(const tDeviceArray& list) {
    std::vector<tListRow> rows;
    for (int i = 0; i < list.entryCount; ++i) {
        const tDeviceInfo& r = list.pEntries[i];
        rows.push_back({std::to_string(r.deviceId), VaxoDeviceNameText(r.deviceName),
                        std::to_string(r.groupId), VaxoMacText(r.macAddress)});
    }
    return rows;
}
