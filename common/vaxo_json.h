// The JSON documents vaxoctl and vaxo-agent print: trees whose keys print in the order they were
// added, printed on one line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/vaxo_ip_setup.h"
#include "control/vaxo_setup_info.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/vaxo_protocol.h"

namespace vaxojson {

using Json = nlohmann::ordered_json;

// The document as one line of text, without the newline. Strings come from devices and
// hand-edited files: whatever their bytes, the text is valid JSON in UTF-8 (each byte that does
// not begin a valid sequence reads as U+FFFD).
std::string JsonText(Json document);

// One device of a scan's list.
Json DeviceJson(const tDeviceInfo& device);

// The MACs a scan heard from two senders: "mac", "kept" (the sender whose record is listed)
// and "other" each.
Json ConflictsJson(const std::vector<tMacConflict>& conflicts);

// The rows of a stored mode table: "id", "name", "chanel", "mac" each.
Json ModeTableJson(const MemoryModeTable& table);

// A device's network settings: "ip", "netmask", "gateway", "dhcp".
Json IpJson(const tIpSetup& setup);

// The fields of a settings record whose getters failed, in reading order, by record field name
// ("ipSetup" for the address block).
using Unread = std::vector<std::string>;

// Records each failed getter's fields; a step may name several, separated by commas.
SetupStepObserver CollectUnread(Unread& unread);

// One line of a settings record: its name, its value as text, whether it was read.
struct Field {
    std::string name;
    std::string value;
    bool read = true;
};
using Fields = std::vector<Field>;

Fields TxFields(const tTxSetupInfo& s, const Unread& unread);
Fields RxFields(const tRxSetupInfo& s, const Unread& unread);

// Texts stay strings, the rest numbers, a field not read null; the three addresses of the
// block go under "ipSetup".
Json FieldsJson(const Fields& fields);

}  // namespace vaxojson
