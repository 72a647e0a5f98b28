// What vaxoctl's command groups share: the global options, failures and exit statuses, input
// checks, output, and each group's entry points for main().
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "control/vaxo_device_actions.h"
#include "control/vaxo_ip_setup.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_types.h"
#include "protocol/vaxo_upgrade.h"

class ZD_Xml_Parse;

namespace vaxojson {}

namespace vaxoctl {

// The JSON documents (vaxo_json.h) are this program's own output: their names read unqualified
// in every command group that includes them.
using namespace vaxojson;

enum Exit { kOk = 0, kDeviceFailed = 1, kBadInput = 2, kPortsInUse = 3 };

inline constexpr uint8_t kAllDevices[4] = {255, 255, 255, 255};

// A failure that ends the program with its exit status and a one-line reason.
struct Failure {
    int exit;
    std::string reason;
};

[[noreturn]] void Fail(int exit, const std::string& reason);

struct Options {
    std::string host;
    bool json = false;
    bool trace = false;
    std::string modeFile;
};

// The transport, started once, on the host given or the adapter start-up would choose.
void StartNetwork(const Options& options);

// --- input ---

void ParseMacOrFail(const std::string& text, uint8_t mac[6]);
void ParseIpOrFail(const std::string& what, const std::string& text, uint8_t ip[4]);
// A dotted address that is a netmask (a run of ones followed by zeros).
void ParseNetmaskOrFail(const std::string& what, const std::string& text, uint8_t mask[4]);
// Decimal digits only, from `low` to `high` (low >= 0).
long ParseNumberOrFail(const std::string& what, const std::string& text, long low, long high);
void CheckDeviceName(const std::string& name);
// What is wrong with a device name, in words; empty when it can be sent.
std::string DeviceNameProblem(const std::string& name);

// --- output ---

void Print(const std::string& text);

// --- the operator's consent ---

// Whether a line the operator typed says yes: "y" or "yes" in any case, spaces around allowed.
bool AnswerIsYes(const std::string& line);
// An action that cannot be undone, without the option that allows it (such as --yes), goes
// ahead only when the operator answers yes to `question` on a terminal: the question goes to
// standard error and the answer is read from standard input. Without a terminal it fails with
// exit 2, saying `refusal` (why, and which option to give); any other answer fails with exit 2
// and `declined`.
void ConsentOrFail(const std::string& question, const std::string& refusal,
                   const std::string& declined);
// Whether standard input is a terminal that ConsentOrFail can ask on.
bool CanAsk();

// Why the last device command of this thread failed, in words.
std::string Cause();

// The outcome of one device command: "WHAT: done" or its cause, or the same as JSON (with the
// members of `more` added).
int Report(const Options& options, int result, const std::string& what,
           const nlohmann::ordered_json* more = nullptr);

// Before a by-MAC command: finds the device (one discovery pass when no scan has listed it),
// so that its answer counts only from where it answers. 0, or -1 with the cause as the last
// error (not found on the network, or two devices answer as that MAC).
int LocateByMac(const uint8_t mac[6]);

// The firmware version texts a device reports by IP: a transmitter's own and its encoder's
// (`encoder` stays empty for a receiver). `read` is false when the device did not answer.

// --- scan and list (vaxoctl_scan.cpp) ---

// A scan exactly as "Start Scan" runs one; the lists come back as copies. On a terminal it
// draws a counter on standard error (see ShowScanProgress). `stop`, when given, lets a signal
// handler end it early; what was heard until then comes back.
struct ScanResult {
    std::vector<tDeviceInfo> tx, rx;
    std::vector<tMacConflict> conflicts;  // MACs heard from two senders: nothing is sent to them
};

ScanResult Scan(int seconds, tScanControl* stop = nullptr);
// Scans draw their counter as Progress would for these options; main() sets them once the
// command line is parsed. Until then scans draw nothing.
void ShowScanProgress(const Options& options);
int CmdScan(const Options& options, int seconds);

// --- rename, renumber and route (vaxoctl_routing.cpp) ---

// `verifySeconds` >= 0: scan that long afterwards and check the field took (--verify).
int CmdSetName(const Options& options, const std::string& macText, const std::string& name,
               int verifySeconds = -1);
int CmdSetGroup(const Options& options, const std::string& macText, const std::string& value,
                int verifySeconds = -1);
int CmdSetId(const Options& options, const std::string& macText, const std::string& value,
             int verifySeconds = -1);
int CmdRoute(const Options& options, const std::string& rxText, const std::string& txText,
             int seconds, bool verify = false);

// --- stored modes (vaxoctl_modes.cpp) ---

int CmdModesList(const Options& options, const ZD_Xml_Parse& store);
int CmdModesShow(const Options& options, const ZD_Xml_Parse& store, const std::string& name);
int CmdModesDelete(const Options& options, const ZD_Xml_Parse& store, const std::string& name);
// A stored mode of that name is replaced only with `overwrite` or the operator's yes.
int CmdModesSave(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                 int seconds, bool allowEmpty, bool overwrite = false);
int CmdModesApply(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                  int seconds, bool dryRun, bool verify = false);

// --- network settings, device settings, one-shot commands (vaxoctl_setup.cpp) ---

struct IpChange {
    std::string ip, netmask, gateway, dhcp;
    bool any() const {
        return !ip.empty() || !netmask.empty() || !gateway.empty() || !dhcp.empty();
    }
};

int CmdIp(const Options& options, const std::string& macText, const IpChange& change);
// The settings `change` asks for, the rest as in `current`; a malformed address is bad input.
tIpSetup WantedIpSetup(const tIpSetup& current, const IpChange& change);
int CmdSettings(const Options& options, const std::string& ipText, const std::string& kind);
int CmdSet(const Options& options, const std::string& ipText, const std::string& kind,
           const std::vector<std::string>& pairs);
int CmdStatus(const Options& options, const std::string& ipText, const std::string& kind);
int CmdOne(const Options& options, const std::string& ipText, const std::string& kind,
           const std::string& what, int (*action)(const uint8_t*, bool));

// --- firmware (vaxoctl_upgrade.cpp) ---

int CmdUpgrade(const Options& options, const std::string& ipText, const std::string& path,
               const std::string& image, int timeoutS);

// --- the matrix as a spreadsheet (vaxoctl_csv.cpp) ---

// `path` "-": standard output / standard input.
int CmdExport(const Options& options, const std::string& path, bool network, int seconds);
int CmdImport(const Options& options, const std::string& path, int seconds, bool dryRun,
              bool verify);
// upgrade --all: every device of one kind that a scan finds, one after another.
struct BatchUpgrade {
    std::string kind;   // "tx" or "rx"
    std::string image;  // "tx", "encoder" or "rx"; empty: the kind's own firmware
    std::string path;
    bool keepGoing = false;
    int seconds = 3;
    int timeoutS = 600;
    bool yes = false;  // --yes: no question (needed without a terminal)
};
int CmdUpgradeAll(const Options& options, const BatchUpgrade& request);

}  // namespace vaxoctl

namespace vaxoctl {

// --- the installer's check and as-built report (vaxoctl_check.cpp, vaxoctl_report.cpp) ---

int CmdCheck(const Options& options, int seconds);
// `htmlPath` empty: Markdown on standard output.
int CmdReport(const Options& options, const ZD_Xml_Parse& store, const std::string& htmlPath,
              int seconds);

}  // namespace vaxoctl
