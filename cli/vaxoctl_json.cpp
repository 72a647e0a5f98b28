#include "vaxoctl_json.h"

#include <cstdio>

#include "vaxo_text.h"

namespace vaxoctl {

namespace {

// Replaces bad bytes the way every other text of the program does (VaxoUtf8Text), so the JSON
// shows the same name as the table.
void MakeValidUtf8(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = VaxoUtf8Text(text);
    } else if (value.is_structured()) {
        // Visits values only: object keys are not repaired here, and numbers, booleans and nulls
        // pass through untouched.
        for (auto& item : value) MakeValidUtf8(item);
    }
}

}  // namespace

std::string JsonText(Json document) {
    MakeValidUtf8(document);
    // Keys are the program's own; replace rather than throw should one ever be bad.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json DeviceJson(const tDeviceInfo& d) {
    // Three bytes at two hex digits each plus the terminator make 7; bytes 1, 10 and 255 give
    // "010AFF".
    char infoBytes[7];
    std::snprintf(infoBytes, sizeof infoBytes, "%02X%02X%02X", d.infoBytes[0], d.infoBytes[1],
                  d.infoBytes[2]);
    Json device;
    device["id"] = static_cast<int>(d.deviceId);
    device["name"] = VaxoDeviceNameText(d.deviceName);
    device["group"] = static_cast<int>(d.groupId);
    device["ip"] = VaxoIpText(d.deviceIp);
    device["mac"] = VaxoMacText(d.macAddress);
    device["type"] = static_cast<int>(d.deviceType);
    device["infoWord"] = static_cast<int>(d.infoWord);
    device["infoBytes"] = std::string(infoBytes);
    return device;
}

}  // namespace vaxoctl
