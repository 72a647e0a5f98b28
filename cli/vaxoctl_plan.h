// What `modes apply`, `import` and the by-MAC commands share: an Update's commands as they are
// shown and reported, and the check scan after them (--verify).
#pragma once

#include <string>
#include <vector>

#include "cli/vaxoctl_common.h"
#include "common/vaxo_json.h"
#include "control/vaxo_routing.h"

namespace vaxoctl {

// --- plans (vaxoctl_modes.cpp) and the check after them (vaxoctl_verify.cpp) ---

// One command of a plan as it is shown and reported.
struct SentCommand {
    bool tx = false;
    std::string mac;    // twelve upper-case hex digits
    std::string field;  // "name", "group", "id"; network changes add "address", "dhcp", "reboot"
    std::string value;  // as sent
    int result = 1;     // 1 only planned, 0 accepted, negative failed
    std::string cause;  // why it failed
};

// The rows an Update compares with the last scan, each with the number messages give it: its
// row in a mode (counted per kind) or its line in a file.
struct UpdateRows {
    std::vector<tListRow> tx, rx;
    std::vector<int> txNumbers, rxNumbers;
    std::string numberWord = "row";  // "row" or "line"
};

// A row whose device did not answer the scan.
struct MissingRow {
    const char* kind;
    int number;
    std::string mac, name;
};

struct UpdateOutcome {
    std::vector<SentCommand> commands;
    std::vector<MissingRow> missing;
    bool noneAnswered = false;  // there were rows and none of their devices answered
};

// Compares the rows with the devices of the last scan and sends each differing field in the
// Update's order (with `dryRun` only lists them). Rows without a device go to standard error,
// each command is printed as it ends, and a terminal shows a progress bar.
UpdateOutcome RunUpdate(const Options& options, const UpdateRows& rows, bool dryRun);

// One command's line: kind, MAC, field, value and its result.
void PrintCommand(const SentCommand& command);

// The JSON of an outcome: "commands" and "missing" (each row numbered under `numberKey`).
Json OutcomeJson(const UpdateOutcome& outcome, const char* numberKey);

// The closing line of an Update in text: what was sent and how much failed, or why nothing was.
// `source` names where the rows came from ("\"Morning\"", a file).
void PrintSummary(const UpdateOutcome& outcome, size_t rowCount, const std::string& source);

// A field a command set and the value it was given.
struct Expectation {
    std::string mac;    // twelve upper-case hex digits
    std::string field;  // "name", "group", "id", "ip", "netmask", "gateway", "dhcp"
    std::string wanted;
};

// The fields of every command that was sent (planned ones are left out); a field set twice
// counts once, with its last value.
std::vector<Expectation> ExpectationsOf(const std::vector<SentCommand>& commands);

struct Mismatch {
    std::string mac, name, field, wanted;
    bool answered = true;  // false: the device did not answer the check scan (or read)
    std::string reported;
    std::string cause;  // when it did not answer the read: why, in words
};

struct Verification {
    size_t checked = 0;
    std::vector<Mismatch> mismatches;
};

// Scans again for `seconds`, then reads each expected field back from its device by MAC (a
// device the scan did not hear, or a MAC heard from two senders, is not asked) and compares.
Verification Verify(const Options& options, const std::vector<Expectation>& expected, int seconds);

// The "verify" object of a JSON document: "checked" and "mismatches".
Json VerificationJson(const Verification& verification);
// The verification in text, on standard output.
void PrintVerification(const Verification& verification);

// The end of an Update: in text the summary and the check; in JSON `document` with the
// outcome's "commands" and "missing" and the "verify" object added, printed. The exit status:
// 1 when a command failed, none of the rows' devices answered or a field did not take.
int FinishUpdate(const Options& options, const UpdateOutcome& outcome, size_t rowCount,
                 const std::string& source, const char* numberKey, const Verification* verification,
                 Json document);

}  // namespace vaxoctl
