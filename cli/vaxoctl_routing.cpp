// set-name, set-group, set-id (one device by MAC) and route (a receiver shows a transmitter).
#include <vector>

#include "cli/vaxoctl_common.h"
#include "cli/vaxoctl_plan.h"
#include "common/vaxo_json.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

namespace {

// One field sent by MAC once its input has been checked, with the command set of the kind
// the device was listed as; with `verifySeconds` >= 0 the field it set is checked by a scan
// afterwards.
int SendByMac(const Options& options, const uint8_t mac[6], const char* what, UpdateField field,
              const std::string& value, int verifySeconds) {
    StartNetwork(options);
    // Stays -1 when the device cannot be located, so Report gets a failure although no command was
    // sent.
    int result = -1;
    if (LocateByMac(mac) == 0) {
        std::vector<tUpdateCommand> commands = {
            VaxoFieldCommand(VaxoListedAsTx(mac), mac, field, value)};
        VaxoApplyCommands(commands, {});
        // VaxoApplyCommands leaves each command's outcome in the vector itself, so it is read from
        // there and not from a return value.
        result = commands[0].result;
    }
    const std::string label = std::string(what) + " " + VaxoMacText(mac);
    if (verifySeconds < 0) return Report(options, result, label);
    // Runs even when the command failed, so the answer also shows what the device really holds
    // now.
    const Verification verification =
        Verify(options, {{VaxoMacText(mac), VaxoUpdateFieldName(field), value}}, verifySeconds);
    Json more;
    more["verify"] = VerificationJson(verification);
    const int status = Report(options, result, label, &more);
    if (!options.json) PrintVerification(verification);
    // A mismatch makes the command fail even if the device accepted the value. Without one the
    // status from Report stands, so a failed send is not turned into a success by a scan that
    // agrees.
    return verification.mismatches.empty() ? status : kDeviceFailed;
}

// A device named by MAC or by its exact name in a scan's list.
const tDeviceInfo* Resolve(const std::vector<tDeviceInfo>& list, const std::string& text,
                           const char* kind) {
    std::string problem;
    // The match points into `list`, so the caller has to keep the scan result for as long as it
    // uses the device.
    const tDeviceInfo* match = VaxoResolveDevice(list, text, kind, &problem);
    if (!match) Fail(kBadInput, problem);
    return match;
}

}  // namespace

int CmdSetName(const Options& options, const std::string& macText, const std::string& name,
               int verifySeconds) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // Both checks come before SendByMac, which starts the network, so a wrong argument ends the
    // command with nothing sent.
    CheckDeviceName(name);
    return SendByMac(options, mac, "set-name", UpdateField::Name, name, verifySeconds);
}

int CmdSetGroup(const Options& options, const std::string& macText, const std::string& value,
                int verifySeconds) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // The number is turned back into text below, so the value sent and the value the scan is
    // compared with are the same plain decimal digits.
    const int group = static_cast<int>(ParseNumberOrFail("the group", value, 0, 65535));
    return SendByMac(options, mac, "set-group", UpdateField::Group, std::to_string(group),
                     verifySeconds);
}

int CmdSetId(const Options& options, const std::string& macText, const std::string& value,
             int verifySeconds) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // IDs stop at 255, unlike groups, which go up to 65535.
    const int id = static_cast<int>(ParseNumberOrFail("the device ID", value, 0, 255));
    return SendByMac(options, mac, "set-id", UpdateField::Id, std::to_string(id), verifySeconds);
}

int CmdRoute(const Options& options, const std::string& rxText, const std::string& txText,
             int seconds, bool verify) {
    StartNetwork(options);
    // The scan is needed even when both devices are given by MAC, because the transmitter's
    // current group comes from it.
    const ScanResult found = Scan(seconds);
    const tDeviceInfo* rx = Resolve(found.rx, rxText, "receiver");
    const tDeviceInfo* tx = Resolve(found.tx, txText, "transmitter");
    // Only the receiver is changed, hence `false` for the transmitter command set. If the
    // transmitter is in group 12 and the receiver in group 3, the receiver is set to 12, and it
    // then shows whatever sends in that group.
    std::vector<tUpdateCommand> commands = {
        VaxoFieldCommand(false, rx->macAddress, UpdateField::Group, std::to_string(tx->groupId))};
    VaxoApplyCommands(commands, {});
    const int result = commands[0].result;
    // Without `verify` this keeps its initial state, and the return value below counts on its list
    // of mismatches being empty.
    Verification verification;
    if (verify)
        verification =
            Verify(options, {{VaxoMacText(rx->macAddress), "group", std::to_string(tx->groupId)}},
                   seconds);
    if (options.json) {
        Json json;
        json["rx"] = VaxoMacText(rx->macAddress);
        json["tx"] = VaxoMacText(tx->macAddress);
        json["group"] = static_cast<int>(tx->groupId);
        json["ok"] = result == 0;
        if (verify) json["verify"] = VerificationJson(verification);
        Print(JsonText(json) + "\n");
    } else if (result == 0) {
        Print("\"" + VaxoDeviceNameText(rx->deviceName) + "\" now shows \"" +
              VaxoDeviceNameText(tx->deviceName) + "\" (group " + std::to_string(tx->groupId) +
              ")\n");
    } else {
        Print("route: the receiver did not accept group " + std::to_string(tx->groupId) + ": " +
              Cause() + "\n");
    }
    // In JSON mode the verification is already inside the document; printing it again would put
    // plain text after the JSON.
    if (verify && !options.json) PrintVerification(verification);
    return result == 0 && verification.mismatches.empty() ? kOk : kDeviceFailed;
}

}  // namespace vaxoctl
