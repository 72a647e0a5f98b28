// What vaxoctl's command groups share: the global options, failures and exit statuses, input
// checks, output, and each group's entry points for main().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vaxo_protocol.h"

class ZD_Xml_Parse;

namespace vaxoctl {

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
long ParseNumberOrFail(const std::string& what, const std::string& text, long low, long high);
void CheckDeviceName(const std::string& name);

// --- output ---

void Print(const std::string& text);

// Why the last device command of this thread failed, in words.
std::string Cause();

// The outcome of one device command: "WHAT: done" or its cause, or the same as JSON.
int Report(const Options& options, int result, const std::string& what);

// The firmware version texts a device reports by IP: a transmitter's own and its encoder's
// (`encoder` stays empty for a receiver). `read` is false when the device did not answer.
struct FirmwareVersions {
    bool read = false;
    std::string firmware, encoder;
};
FirmwareVersions ReadFirmwareVersions(const uint8_t ip[4], bool tx);

// --- scan and list (vaxoctl_scan.cpp) ---

// A scan exactly as "Start Scan" runs one; the lists come back as copies.
struct ScanResult {
    std::vector<tDeviceInfo> tx, rx;
};

ScanResult Scan(int seconds);
int CmdScan(const Options& options, int seconds);

// --- rename, renumber and route (vaxoctl_routing.cpp) ---

int CmdSetName(const Options& options, const std::string& macText, const std::string& name);
int CmdSetGroup(const Options& options, const std::string& macText, const std::string& value);
int CmdSetId(const Options& options, const std::string& macText, const std::string& value);
int CmdRoute(const Options& options, const std::string& rxText, const std::string& txText,
             int seconds);

// --- stored modes (vaxoctl_modes.cpp) ---

int CmdModesList(const Options& options, const ZD_Xml_Parse& store);
int CmdModesShow(const Options& options, const ZD_Xml_Parse& store, const std::string& name);
int CmdModesDelete(const Options& options, const ZD_Xml_Parse& store, const std::string& name);
int CmdModesSave(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                 int seconds, bool allowEmpty);
int CmdModesApply(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                  int seconds, bool dryRun);

// --- network settings, device settings, one-shot commands (vaxoctl_setup.cpp) ---

struct IpChange {
    std::string ip, netmask, gateway, dhcp;
    bool any() const {
        return !ip.empty() || !netmask.empty() || !gateway.empty() || !dhcp.empty();
    }
};

int CmdIp(const Options& options, const std::string& macText, const IpChange& change);
int CmdSettings(const Options& options, const std::string& ipText, const std::string& kind);
int CmdSet(const Options& options, const std::string& ipText, const std::string& kind,
           const std::vector<std::string>& pairs);
int CmdStatus(const Options& options, const std::string& ipText, const std::string& kind);
int CmdOne(const Options& options, const std::string& ipText, const std::string& kind,
           const std::string& what, int (*tx)(const uint8_t*), int (*rx)(const uint8_t*));

// --- firmware (vaxoctl_upgrade.cpp) ---

int CmdUpgrade(const Options& options, const std::string& ipText, const std::string& path,
               const std::string& image, int timeoutS);

}  // namespace vaxoctl

namespace vaxoctl {

// --- the installer's check and as-built report (vaxoctl_check.cpp, vaxoctl_report.cpp) ---

int CmdCheck(const Options& options, int seconds);
// `htmlPath` empty: Markdown on standard output.
int CmdReport(const Options& options, const ZD_Xml_Parse& store, const std::string& htmlPath,
              int seconds);

}  // namespace vaxoctl
