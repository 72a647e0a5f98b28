// check: one scan, then what is wrong with the site, as a short table or one JSON document.
#include <cstdio>

#include "cli/vaxoctl_common.h"
#include "common/vaxo_json.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_site_check.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

namespace {

// Devices shown under one finding in the table; --json lists them all.
constexpr size_t kShownDevices = 10;

// The device list is complete here, unlike the table's. The name goes through VaxoDeviceNameText,
// while the table passes the raw name through VaxoPrintableText, so a change to how one output
// shows names does not reach the other.
Json FindingJson(const tSiteFinding& f) {
    Json devices = Json::array();
    for (const tSiteDevice& d : f.devices) {
        Json device;
        device["kind"] = d.tx ? "tx" : "rx";
        device["name"] = VaxoDeviceNameText(d.info->deviceName);
        device["mac"] = VaxoMacText(d.info->macAddress);
        device["ip"] = VaxoIpText(d.info->deviceIp);
        devices.push_back(std::move(device));
    }
    Json json;
    json["severity"] = VaxoSiteSeverityName(f.severity);
    json["check"] = f.check;
    json["message"] = f.message;
    json["devices"] = std::move(devices);
    json["advice"] = f.advice;
    return json;
}

// Builds one finding as a heading line, up to kShownDevices device lines, a line for the remainder
// if there is one, and the advice. Each row is formatted into the same buffer and copied to text
// before the next one overwrites it.
std::string FindingText(const tSiteFinding& f) {
    char line[512];
    std::snprintf(line, sizeof line, "%-8s %-15s %s\n", VaxoSiteSeverityName(f.severity),
                  f.check.c_str(), f.message.c_str());
    std::string text = line;
    // As wide as the padded columns and their spaces in the heading line, 8 + 1 + 15 + 1 = 25, so
    // device and advice lines start under FINDING. The widths, this indent and the header printed
    // by CmdCheck must change together.
    const char* indent = "                         ";
    for (size_t i = 0; i < f.devices.size() && i < kShownDevices; ++i) {
        const tDeviceInfo& d = *f.devices[i].info;
        std::snprintf(line, sizeof line, "%s%s  %s  %-15s  \"%s\"\n", indent,
                      f.devices[i].tx ? "tx" : "rx", VaxoMacText(d.macAddress).c_str(),
                      VaxoIpText(d.deviceIp).c_str(),
                      VaxoPrintableText(VaxoRawDeviceName(d)).c_str());
        text += line;
    }
    // With 13 devices, 10 are listed and this line says 3 more; with exactly 10 it does not
    // appear, and the subtraction cannot wrap below zero.
    if (f.devices.size() > kShownDevices)
        text += indent + std::string("... and ") +
                std::to_string(f.devices.size() - kShownDevices) +
                " more (--json lists them all)\n";
    return text + indent + "advice: " + f.advice + "\n";
}

// Only 1 takes the singular, so zero reads as "0 errors".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The network must be started before the scan and before the host address is read. StartNetwork
// throws on failure, so nothing has been printed by then. Both output forms are built from the
// same findings and share the exit code.
int CmdCheck(const Options& options, int seconds) {
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    uint8_t hostIp[4], hostMask[4];
    VaxoCurrentHost(hostIp, hostMask);
    const std::vector<tSiteFinding> findings =
        VaxoCheckSite(found.tx, found.rx, hostIp, hostMask, found.conflicts);
    size_t errors = 0;
    // The comparison adds 1 or 0. Whatever is not an Error counts as a warning: 5 findings with 2
    // errors give 3 warnings, and a new severity would land among the warnings too.
    for (const tSiteFinding& f : findings) errors += f.severity == SiteSeverity::Error;
    const size_t warnings = findings.size() - errors;

    if (options.json) {
        Json json;
        json["host"] = VaxoHostText(hostIp, hostMask);
        json["transmitters"] = found.tx.size();
        json["receivers"] = found.rx.size();
        json["errors"] = errors;
        json["warnings"] = warnings;
        Json list = Json::array();
        for (const tSiteFinding& f : findings) list.push_back(FindingJson(f));
        json["findings"] = std::move(list);
        Print(JsonText(std::move(json)) + "\n");
    } else {
        std::string text = "Checked " + Count(found.tx.size(), "transmitter", "transmitters") +
                           " and " + Count(found.rx.size(), "receiver", "receivers") + " from " +
                           VaxoHostText(hostIp, hostMask) + "\n";
        if (findings.empty()) {
            text += "No problems found\n";
        } else {
            text += "SEVERITY CHECK           FINDING\n";
            for (const tSiteFinding& f : findings) text += FindingText(f);
            text += Count(errors, "error", "errors") + ", " +
                    Count(warnings, "warning", "warnings") + "\n";
        }
        Print(text);
    }
    // Warnings alone still exit with kOk; one error is enough for kDeviceFailed, with or without
    // --json.
    return errors > 0 ? kDeviceFailed : kOk;
}

}  // namespace vaxoctl
