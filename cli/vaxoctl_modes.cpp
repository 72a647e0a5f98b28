// modes: list, show, delete, save (scan and store) and apply (scan and send what differs).
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "vaxo_mode_store.h"
#include "vaxo_routing.h"
#include "vaxo_text.h"
#include "vaxo_text_check.h"
#include "vaxoctl_common.h"
#include "vaxoctl_json.h"

namespace vaxoctl {

namespace {

size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

void CheckModeName(const std::string& name) {
    if (name.empty() || CodePoints(name) > 32)
        Fail(kBadInput, "a mode name has 1 to 32 characters");
    if (!VaxoIsStorableText(name))
        Fail(kBadInput, "a mode name must be valid UTF-8 without control characters");
}

Json ModeTableJson(const MemoryModeTable& table) {
    Json rows = Json::array();
    for (const auto& row : table.rows()) {
        Json cells;
        cells["id"] = row.size() > 0 ? row[0] : "";
        cells["name"] = row.size() > 1 ? row[1] : "";
        cells["chanel"] = row.size() > 2 ? row[2] : "";
        cells["mac"] = row.size() > 3 ? row[3] : "";
        rows.push_back(std::move(cells));
    }
    return rows;
}

void CheckStore(int result, const std::string& reason) {
    if (result == VAXO_MODE_FAILED)
        Fail(kBadInput, reason.empty() ? "the mode file cannot be used" : reason);
}

// Loads a stored mode into two tables; an unknown name is bad input.
void LoadMode(const ZD_Xml_Parse& store, const std::string& name, MemoryModeTable& tx,
              MemoryModeTable& rx) {
    std::string reason;
    const int result = store.loadXmlModeNode(name, tx, rx, &reason);
    CheckStore(result, reason);
    if (result == VAXO_MODE_NOT_FOUND)
        Fail(kBadInput, "no mode named \"" + name + "\" in " + store.path());
}

MemoryModeTable TableOf(const std::vector<tDeviceInfo>& list) {
    MemoryModeTable table;
    tDeviceArray array{const_cast<tDeviceInfo*>(list.data()), static_cast<int32_t>(list.size())};
    for (const tListRow& row : VaxoRowsOf(array))
        table.addRow({row.id, row.name, row.group, row.mac});
    return table;
}

std::vector<tListRow> RowsOf(const MemoryModeTable& table) {
    std::vector<tListRow> rows;
    for (const auto& r : table.rows()) rows.push_back({r[0], r[1], r[2], r[3]});
    return rows;
}

// A stored row is sent only when every cell reads as what the device takes.
void CheckModeRows(const std::string& mode, const char* kind, const std::vector<tListRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string problem = VaxoCheckListRow(rows[i]);
        if (problem.empty() && !VaxoIsStorableText(rows[i].name))
            problem = "the device name is not valid UTF-8 or holds control characters";
        if (!problem.empty())
            Fail(kBadInput, "mode \"" + mode + "\", " + kind + " row " + std::to_string(i + 1) +
                                ": " + problem);
    }
}

// A row of the mode whose device did not answer the scan.
struct MissingRow {
    const char* kind;
    size_t row;  // from 1
    const tListRow* cells;
};

std::vector<MissingRow> MissingRows(const std::vector<tListRow>& txRows, const tDeviceArray& tx,
                                    const std::vector<tListRow>& rxRows, const tDeviceArray& rx) {
    std::vector<MissingRow> missing;
    for (size_t i : VaxoRowsWithoutDevice(txRows, tx)) missing.push_back({"tx", i + 1, &txRows[i]});
    for (size_t i : VaxoRowsWithoutDevice(rxRows, rx)) missing.push_back({"rx", i + 1, &rxRows[i]});
    return missing;
}

}  // namespace

int CmdModesList(const Options& options, const ZD_Xml_Parse& store) {
    std::vector<std::string> names;
    std::string reason;
    CheckStore(store.getXmlModeList(names, &reason), reason);
    if (options.json) {
        Json json;
        json["modes"] = names;
        Print(JsonText(json) + "\n");
    } else {
        for (const auto& n : names) Print(n + "\n");
    }
    return kOk;
}

int CmdModesShow(const Options& options, const ZD_Xml_Parse& store, const std::string& name) {
    MemoryModeTable tx, rx;
    LoadMode(store, name, tx, rx);
    if (options.json) {
        Json json;
        json["name"] = name;
        json["tx"] = ModeTableJson(tx);
        json["rx"] = ModeTableJson(rx);
        Print(JsonText(json) + "\n");
        return kOk;
    }
    for (const auto* table : {&tx, &rx}) {
        Print(std::string(table == &tx ? "Transmitters: " : "Receivers: ") +
              std::to_string(table->rowCount()) + "\n");
        for (const auto& row : table->rows()) {
            char line[200];
            std::snprintf(line, sizeof line, "  %5s  %-32s  %5s  %s\n", row[0].c_str(),
                          row[1].c_str(), row[2].c_str(), row[3].c_str());
            Print(line);
        }
    }
    return kOk;
}

int CmdModesDelete(const Options& options, const ZD_Xml_Parse& store, const std::string& name) {
    std::string reason;
    const int result = store.removeXmlModeNode(name, &reason);
    CheckStore(result, reason);
    if (result == VAXO_MODE_NOT_FOUND)
        Fail(kBadInput, "no mode named \"" + name + "\" in " + store.path());
    if (options.json) {
        Json json;
        json["deleted"] = name;
        Print(JsonText(json) + "\n");
    } else {
        Print("deleted \"" + name + "\"\n");
    }
    return kOk;
}

int CmdModesSave(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                 int seconds, bool allowEmpty) {
    CheckModeName(name);
    // A file the save could not write is refused before anything is sent.
    std::string reason;
    CheckStore(store.checkWritable(&reason), reason);
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    const MemoryModeTable tx = TableOf(found.tx), rx = TableOf(found.rx);
    // A file that does not list (not well-formed; a save keeps it aside) holds no mode to
    // overwrite; the save below reports any real failure.
    std::vector<std::string> names;
    store.getXmlModeList(names);
    const bool stored = std::find(names.begin(), names.end(), name) != names.end();
    if (tx.rowCount() == 0 && rx.rowCount() == 0) {
        if (stored && !allowEmpty)
            Fail(kDeviceFailed, "no device answered the scan; \"" + name +
                                    "\" was not overwritten (use --allow-empty to store an "
                                    "empty mode)");
        std::fprintf(stderr,
                     "vaxoctl: warning: no device answered the scan; \"%s\" holds no rows\n",
                     name.c_str());
    }
    // An overwrite is one save, so a failure never loses the old mode; it moves to the end.
    CheckStore(stored ? store.replaceXmlModeNode(name, tx, rx, &reason)
                      : store.addXmlModeNode(name, tx, rx, &reason),
               reason);
    if (options.json) {
        Json json;
        json["saved"] = name;
        json["tx"] = tx.rowCount();
        json["rx"] = rx.rowCount();
        Print(JsonText(json) + "\n");
    } else {
        Print("saved \"" + name + "\": " + std::to_string(tx.rowCount()) + " transmitters, " +
              std::to_string(rx.rowCount()) + " receivers\n");
    }
    return kOk;
}

int CmdModesApply(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                  int seconds, bool dryRun) {
    MemoryModeTable txTable, rxTable;
    LoadMode(store, name, txTable, rxTable);
    const std::vector<tListRow> txRows = RowsOf(txTable), rxRows = RowsOf(rxTable);
    CheckModeRows(name, "TX", txRows);
    CheckModeRows(name, "RX", rxRows);
    StartNetwork(options);
    Scan(seconds);
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    const std::vector<MissingRow> missing = MissingRows(txRows, tx, rxRows, rx);
    const size_t rowCount = txRows.size() + rxRows.size();
    const bool noneAnswered = rowCount > 0 && missing.size() == rowCount;
    if (!options.json) {
        for (const auto& m : missing)
            std::fprintf(stderr, "vaxoctl: %s row %zu (%s \"%s\") did not answer the scan\n",
                         m.kind, m.row, m.cells->mac.c_str(), m.cells->name.c_str());
    }
    const bool tty = !options.json && isatty(STDOUT_FILENO);
    const auto commands =
        VaxoRunUpdate(txRows, rxRows, &tx, &rx, dryRun, [&](const tUpdateCommand& c) {
            if (options.json) return;
            // Each command as it ends, so a long apply shows its progress.
            std::printf("%s %s %-5s %-32s %s\n", c.tx ? "tx" : "rx", c.mac.c_str(),
                        VaxoUpdateFieldName(c.field), c.value.c_str(),
                        c.result == 1   ? "(dry run)"
                        : c.result == 0 ? "ok"
                                        : ("FAILED: " + Cause()).c_str());
            if (tty) std::fflush(stdout);
        });
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);

    int failed = 0;
    for (const auto& c : commands) failed += c.result < 0;
    if (options.json) {
        Json sent = Json::array();
        for (const auto& c : commands) {
            Json command;
            command["kind"] = c.tx ? "tx" : "rx";
            command["mac"] = c.mac;
            command["field"] = VaxoUpdateFieldName(c.field);
            command["value"] = c.value;
            command["ok"] = c.result >= 0;
            sent.push_back(std::move(command));
        }
        Json absent = Json::array();
        for (const auto& m : missing) {
            Json row;
            row["kind"] = m.kind;
            row["row"] = static_cast<int>(m.row);
            row["mac"] = m.cells->mac;
            row["name"] = m.cells->name;
            absent.push_back(std::move(row));
        }
        Json json;
        json["commands"] = std::move(sent);
        json["missing"] = std::move(absent);
        Print(JsonText(json) + "\n");
    } else if (noneAnswered) {
        Print("none of the devices of \"" + name + "\" answered the scan: nothing compared\n");
    } else if (commands.empty()) {
        Print(rowCount == 0
                  ? "\"" + name + "\" holds no devices\n"
                  : "nothing differs from \"" + name + "\"" +
                        (missing.empty() ? std::string() : " on the devices that answered") + "\n");
    } else {
        std::printf("%zu command%s, %d failed\n", commands.size(), commands.size() == 1 ? "" : "s",
                    failed);
    }
    return failed || noneAnswered ? kDeviceFailed : kOk;
}

}  // namespace vaxoctl
