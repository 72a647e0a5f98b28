// scan: find the devices and list them.
#include <cstdio>

#include "vaxo_scan.h"
#include "vaxo_text.h"
#include "vaxoctl_common.h"
#include "vaxoctl_json.h"

namespace vaxoctl {

namespace {

std::string DeviceLine(const tDeviceInfo& d) {
    char line[160];
    std::snprintf(line, sizeof line, "  %5u  %-32s  %5u  %-15s  %s\n", d.deviceId,
                  VaxoDeviceNameText(d.deviceName).c_str(), d.groupId,
                  VaxoIpText(d.deviceIp).c_str(), VaxoMacText(d.macAddress).c_str());
    return line;
}

Json DevicesJson(const std::vector<tDeviceInfo>& list) {
    Json devices = Json::array();
    for (const auto& d : list) devices.push_back(DeviceJson(d));
    return devices;
}

}  // namespace

ScanResult Scan(int seconds) {
    VaxoPrepareScan();
    VaxoScanDevices(2, (seconds > 0 ? seconds : 1) * 1000);
    return ScanResult{VaxoCopyDeviceList(1), VaxoCopyDeviceList(0)};
}

int CmdScan(const Options& options, int seconds) {
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    if (options.json) {
        Json json;
        json["tx"] = DevicesJson(found.tx);
        json["rx"] = DevicesJson(found.rx);
        Print(JsonText(json) + "\n");
        return kOk;
    }
    const char* header = "     ID  Name                              Group  IP               MAC\n";
    Print("Transmitters: " + std::to_string(found.tx.size()) + "\n");
    if (!found.tx.empty()) Print(header);
    for (const auto& d : found.tx) Print(DeviceLine(d));
    Print("Receivers: " + std::to_string(found.rx.size()) + "\n");
    if (!found.rx.empty()) Print(header);
    for (const auto& d : found.rx) Print(DeviceLine(d));
    return kOk;
}

}  // namespace vaxoctl
