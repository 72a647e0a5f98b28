// modes: list, show, delete, save (scan and store) and apply (scan and send what differs).
#include <cstdio>

#include "cli/vaxoctl_common.h"
#include "cli/vaxoctl_plan.h"
#include "cli/vaxoctl_progress.h"
#include "common/vaxo_json.h"
#include "common/vaxo_program.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_mode_store.h"
#include "presets/vaxo_text_check.h"

namespace vaxoctl {

namespace {

// An empty problem text means the name is fine. Only save checks names this way; show, delete and
// apply look the name up as given. Like the other checks here, it relies on Fail not coming back:
// callers carry on as if the check had passed.
void CheckModeName(const std::string& name) {
    const std::string problem = VaxoModeNameProblem(name);
    if (!problem.empty()) Fail(kBadInput, problem);
}

// Only VAXO_MODE_FAILED ends the command. Results such as not found, taken or empty refused pass
// through, and the caller must test for them itself.
void CheckStore(int result, const std::string& reason) {
    if (result == VAXO_MODE_FAILED)
        Fail(kBadInput, reason.empty() ? "the mode file cannot be used" : reason);
}

// Loads a stored mode into two tables; an unknown name is bad input.
void LoadMode(const ZD_Xml_Parse& store, const std::string& name, MemoryModeTable& tx,
              MemoryModeTable& rx) {
    std::string reason;
    const int result = store.loadXmlModeNode(name, tx, rx, &reason);
    // The failure check comes first, so a file that cannot be used is not reported as a missing
    // mode.
    CheckStore(result, reason);
    if (result == VAXO_MODE_NOT_FOUND)
        Fail(kBadInput, "no mode named \"" + name + "\" in " + store.path());
}

MemoryModeTable TableOf(const std::vector<tDeviceInfo>& list) {
    return VaxoModeTableOf(list);
}

std::vector<tListRow> RowsOf(const MemoryModeTable& table) {
    return VaxoRowsOfTable(table);
}

// A stored row is sent only when every cell reads as what the device takes.
void CheckModeRows(const std::string& mode, const char* kind, const std::vector<tListRow>& rows) {
    const std::string problem = VaxoModeRowsProblem(mode, kind, rows);
    if (!problem.empty()) Fail(kBadInput, problem);
}

}  // namespace

int CmdModesList(const Options& options, const ZD_Xml_Parse& store) {
    std::vector<std::string> names;
    std::string reason;
    // CheckStore must take reason by reference for this to work: the call in the first argument
    // fills the string, and CheckStore reads it only afterwards, whichever argument is evaluated
    // first.
    CheckStore(store.getXmlModeList(names, &reason), reason);
    if (options.json) {
        Json json;
        json["modes"] = names;
        Print(JsonText(json) + "\n");
    } else {
        // With no stored modes this prints nothing, while the JSON form still has an empty "modes"
        // array.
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
        // Comparing the address tells which of the two tables this pass is on; the loop holds
        // pointers, so the tables are not copied.
        Print(std::string(table == &tx ? "Transmitters: " : "Receivers: ") +
              std::to_string(table->rowCount()) + "\n");
        for (const auto& row : table->rows()) {
            char line[200];
            // Needs four cells in each row. The widths only pad: a name longer than 32 bytes
            // pushes the later columns right, and snprintf keeps the whole line within the buffer.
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
                 int seconds, bool allowEmpty, bool overwrite) {
    // Name and file are checked before StartNetwork, so a save that could not succeed costs no
    // scan.
    CheckModeName(name);
    // A file the save could not write is refused before anything is sent.
    std::string reason;
    CheckStore(store.checkWritable(&reason), reason);
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    const MemoryModeTable tx = TableOf(found.tx), rx = TableOf(found.rx);
    // Whether the name is taken is decided under the file's lock, in the save itself: a saver
    // running at the same time never makes it stored twice. An overwrite is one save, so a
    // failure never loses the old mode; it moves to the end.
    // Without --overwrite a stored mode of that name is kept unless the operator, asked then,
    // says yes; the second save replaces whatever is stored by then.
    std::string setAside;
    // Decides what happens when the scan found nothing and the name is already stored. It is kept
    // apart from the overwrite choice because the second save below needs it alone.
    const unsigned keepStored = allowEmpty ? VAXO_SAVE_REPLACE : VAXO_SAVE_REFUSE_EMPTY_OVER_STORED;
    // With neither option, both refusals are combined; with --overwrite alone, only an empty
    // result over a stored mode is refused; with both options, the flags come down to
    // VAXO_SAVE_REPLACE.
    int result = store.saveXmlModeNode(
        name, tx, rx, keepStored | (overwrite ? VAXO_SAVE_REPLACE : VAXO_SAVE_REFUSE_IF_PRESENT),
        &reason, &setAside);
    CheckStore(result, reason);
    if (result == VAXO_MODE_TAKEN) {
        const std::string taken =
            "a mode named \"" + name + "\" is stored already in " + store.path();
        // Returns only when the operator agrees. The second text is for when nobody can be asked,
        // the third for a refusal.
        ConsentOrFail(taken + ". Replace it?",
                      taken + "; nothing was stored (use --overwrite to replace it)",
                      "\"" + name + "\" was kept; nothing was stored");
        // Drops VAXO_SAVE_REFUSE_IF_PRESENT, as the operator has agreed to replace, but keeps the
        // rule for empty results: a yes does not stand in for --allow-empty.
        result = store.saveXmlModeNode(name, tx, rx, keepStored, &reason, &setAside);
        CheckStore(result, reason);
    }
    // Tested after both saves, since either can return it.
    if (result == VAXO_MODE_EMPTY_REFUSED)
        Fail(kDeviceFailed, "no device answered the scan; \"" + name +
                                "\" was not overwritten (use --allow-empty to store an "
                                "empty mode)");
    // An empty mode gets this far with --allow-empty or when no mode of that name was stored; it
    // has been saved, so this is a warning and the command still succeeds.
    if (tx.rowCount() == 0 && rx.rowCount() == 0)
        std::fprintf(stderr,
                     "vaxoctl: warning: no device answered the scan; \"%s\" holds no rows\n",
                     name.c_str());
    if (!setAside.empty())
        std::fprintf(stderr,
                     "vaxoctl: warning: %s could not be read as a mode file, so it was kept as %s "
                     "and a new file was started with mode \"%s\"\n",
                     store.path().c_str(), setAside.c_str(), name.c_str());
    if (options.json) {
        Json json;
        json["saved"] = name;
        json["tx"] = tx.rowCount();
        json["rx"] = rx.rowCount();
        // The key is present only when a file was set aside, so a script can test for its
        // existence.
        if (!setAside.empty()) json["setAside"] = setAside;
        Print(JsonText(json) + "\n");
    } else {
        Print("saved \"" + name + "\": " + std::to_string(tx.rowCount()) + " transmitters, " +
              std::to_string(rx.rowCount()) + " receivers\n");
    }
    return kOk;
}

int CmdModesApply(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                  int seconds, bool dryRun, bool verify) {
    MemoryModeTable txTable, rxTable;
    // The stored rows are loaded and checked in full before the network starts, so one bad cell
    // stops the command before any device has been changed.
    LoadMode(store, name, txTable, rxTable);
    UpdateRows rows;
    rows.tx = RowsOf(txTable);
    rows.rx = RowsOf(rxTable);
    CheckModeRows(name, "TX", rows.tx);
    CheckModeRows(name, "RX", rows.rx);
    // Must stay parallel to rows.tx, since RunUpdate uses one index for both: the row at index 2
    // is reported as row 3. Receivers start again at 1.
    for (size_t i = 0; i < rows.tx.size(); ++i) rows.txNumbers.push_back(static_cast<int>(i + 1));
    for (size_t i = 0; i < rows.rx.size(); ++i) rows.rxNumbers.push_back(static_cast<int>(i + 1));
    StartNetwork(options);
    // The returned lists are not needed: RunUpdate takes its own copy of the scan's device lists.
    Scan(seconds);
    const UpdateOutcome outcome = RunUpdate(options, rows, dryRun);
    Verification verification;
    if (verify) verification = Verify(options, ExpectationsOf(outcome.commands), seconds);
    // The null pointer is what tells FinishUpdate that no check was made; an empty Verification
    // would be reported as one that checked nothing. The document starts empty, as apply adds no
    // keys of its own.
    return FinishUpdate(options, outcome, rows.tx.size() + rows.rx.size(), "\"" + name + "\"",
                        "row", verify ? &verification : nullptr, Json::object());
}

// --- plans shared with import ---

UpdateOutcome RunUpdate(const Options& options, const UpdateRows& rows, bool dryRun) {
    // The argument picks the kind: 1 for transmitters, 0 for receivers. The arrays below only
    // point into these vectors, so the vectors must not be resized while tx and rx are in use.
    std::vector<tDeviceInfo> txList = VaxoCopyDeviceList(1), rxList = VaxoCopyDeviceList(0);
    tDeviceArray tx{txList.data(), static_cast<int32_t>(txList.size())};
    tDeviceArray rx{rxList.data(), static_cast<int32_t>(rxList.size())};
    UpdateOutcome outcome;
    for (size_t i : VaxoRowsWithoutDevice(rows.tx, tx))
        outcome.missing.push_back({"tx", rows.txNumbers[i], rows.tx[i].mac, rows.tx[i].name});
    for (size_t i : VaxoRowsWithoutDevice(rows.rx, rx))
        outcome.missing.push_back({"rx", rows.rxNumbers[i], rows.rx[i].mac, rows.rx[i].name});
    const size_t rowCount = rows.tx.size() + rows.rx.size();
    // Two transmitter and three receiver rows with five missing set this; four missing do not. The
    // test for zero rows keeps an empty mode from counting as a site where nobody answered.
    outcome.noneAnswered = rowCount > 0 && outcome.missing.size() == rowCount;
    // In JSON the same rows appear under "missing" instead.
    if (!options.json) {
        for (const auto& m : outcome.missing)
            std::fprintf(stderr, "vaxoctl: %s %s %d (%s \"%s\") did not answer the scan\n", m.kind,
                         rows.numberWord.c_str(), m.number, m.mac.c_str(), m.name.c_str());
    }
    const tUpdatePlan plan = VaxoPlanUpdate(rows.tx, rows.rx, tx, rx);
    Progress progress(options, dryRun ? "planning" : "sending",
                      static_cast<int>(plan.commandCount()));
    // The lambda is called with each command once its result is known, and on a dry run nothing is
    // sent. Storing every command in outcome is what the summary, the exit status and --verify
    // later work from.
    VaxoExecuteUpdate(plan, &tx, &rx, dryRun, [&](const tUpdateCommand& c) {
        SentCommand sent;
        sent.tx = c.tx;
        sent.mac = c.mac;
        sent.field = VaxoUpdateFieldName(c.field);
        sent.value = c.value;
        sent.result = c.result;
        // Cause() fills in only when a failed command brings no text of its own.
        if (c.result < 0) sent.cause = c.cause.empty() ? Cause() : c.cause;
        outcome.commands.push_back(std::move(sent));
        if (options.json) return;
        // Each command as it ends, so a long apply shows its progress.
        progress.finish();
        PrintCommand(outcome.commands.back());
        // Redraws the bar that finish() ended above, so that the command's line is not printed
        // into it. The count is the number of commands done so far, including this one.
        progress.update(static_cast<int>(outcome.commands.size()), c.mac);
    });
    progress.finish();
    return outcome;
}

void PrintCommand(const SentCommand& c) {
    // The temporary "FAILED: " string lives until the end of the whole printf call, so its c_str()
    // stays valid there; it could not be kept in a pointer beforehand.
    std::printf("%s %s %-5s %-32s %s\n", c.tx ? "tx" : "rx", c.mac.c_str(), c.field.c_str(),
                c.value.c_str(),
                c.result == 1   ? "(dry run)"
                : c.result == 0 ? "ok"
                                : ("FAILED: " + c.cause).c_str());
    // Descriptor 1 is standard output. A person sees each line at once, while output to a file or
    // pipe stays buffered.
    if (VaxoIsTerminal(1)) std::fflush(stdout);
}

Json OutcomeJson(const UpdateOutcome& outcome, const char* numberKey) {
    Json sent = Json::array();
    for (const auto& c : outcome.commands) {
        Json command;
        command["kind"] = c.tx ? "tx" : "rx";
        command["mac"] = c.mac;
        command["field"] = c.field;
        command["value"] = c.value;
        // True for a planned command as well, since its result is 1: on a dry run "ok" does not
        // mean that anything was sent.
        command["ok"] = c.result >= 0;
        sent.push_back(std::move(command));
    }
    Json absent = Json::array();
    for (const auto& m : outcome.missing) {
        Json row;
        row["kind"] = m.kind;
        row[numberKey] = m.number;
        row["mac"] = m.mac;
        row["name"] = m.name;
        absent.push_back(std::move(row));
    }
    Json json;
    json["commands"] = std::move(sent);
    json["missing"] = std::move(absent);
    return json;
}

int FinishUpdate(const Options& options, const UpdateOutcome& outcome, size_t rowCount,
                 const std::string& source, const char* numberKey, const Verification* verification,
                 Json document) {
    int failed = 0;
    for (const auto& c : outcome.commands) failed += c.result < 0;
    if (options.json) {
        // The outcome's keys follow those the caller put in, because this JSON type keeps
        // insertion order.
        document.update(OutcomeJson(outcome, numberKey));
        if (verification) document["verify"] = VerificationJson(*verification);
        Print(JsonText(document) + "\n");
    } else {
        PrintSummary(outcome, rowCount, source);
        if (verification) PrintVerification(*verification);
    }
    const bool mismatched = verification && !verification->mismatches.empty();
    // Some missing rows alone do not fail the command: with four of five devices silent and no
    // failed command or mismatch, the status is kOk.
    return failed || outcome.noneAnswered || mismatched ? kDeviceFailed : kOk;
}

void PrintSummary(const UpdateOutcome& outcome, size_t rowCount, const std::string& source) {
    int failed = 0;
    for (const auto& c : outcome.commands) failed += c.result < 0;
    const size_t n = outcome.commands.size();
    // Has to be tested first: when no device answered there are no commands either, and the next
    // branch would claim that nothing differs.
    if (outcome.noneAnswered) {
        Print("none of the devices of " + source + " answered the scan: nothing compared\n");
    } else if (n == 0) {
        Print(rowCount == 0 ? source + " holds no devices\n"
                            : "nothing differs from " + source +
                                  (outcome.missing.empty() ? std::string()
                                                           : " on the devices that answered") +
                                  "\n");
    } else {
        // Planned commands are counted too, so a dry run with three differences reads "3 commands,
        // 0 failed".
        Print(std::to_string(n) + " command" + (n == 1 ? "" : "s") + ", " + std::to_string(failed) +
              " failed\n");
    }
}

}  // namespace vaxoctl
