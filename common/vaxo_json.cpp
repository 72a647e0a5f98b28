/*
 * Builds ordered JSON trees from scan records, mode tables, address settings and setup records,
 * and prints a tree as text. Setup records take two stages: TxFields or RxFields turn the record
 * into named texts with a read flag, and FieldsJson turns those into an object. The flags come
 * from the list that the CollectUnread observer fills while the record is being read, so the
 * reading must be over before the fields are made. Device bytes go into the trees as they come and
 * are made valid only in JsonText.
 */
#include "common/vaxo_json.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "control/vaxo_text.h"

namespace vaxojson {

namespace {

// Replaces bad bytes the way every other text of the program does (VaxoUtf8Text), so the JSON
// shows the same name as the table.
void MakeValidUtf8(Json& value) {
    // get_ref gives the string inside the tree itself, so the repair happens in place.
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text = VaxoUtf8Text(text);
    } else if (value.is_structured()) {
        // Walks arrays and objects alike. Iterating an object yields its values, so keys are not
        // touched; numbers, booleans and null need nothing.
        for (auto& item : value) MakeValidUtf8(item);
    }
}

bool Contains(const Unread& unread, const std::string& name) {
    return std::find(unread.begin(), unread.end(), name) != unread.end();
}

// Name, value pairs in field order; a field in `unread` is marked as not read.
Fields MarkUnread(std::vector<std::pair<std::string, std::string>> pairs, const Unread& unread) {
    Fields fields;
    for (auto& [name, value] : pairs) {
        // The three addresses come from one getter, recorded as "ipSetup": that single entry in
        // `unread` marks all three lines as not read.
        const bool inBlock = name == "ip" || name == "netmask" || name == "gateway";
        // The value is moved but the name copied, because Contains still reads the name later in
        // the same braces.
        fields.push_back({name, std::move(value), !Contains(unread, inBlock ? "ipSetup" : name)});
    }
    return fields;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The fields both kinds begin with, in reading order.
template <class Info>
Pairs CommonPairs(const Info& s) {
    // Serves both record types because the members used here have the same names in each. Numbers
    // become text at this stage and are parsed back in FieldsJson.
    return {{"deviceName", VaxoDeviceNameText(s.deviceName)},
            {"dhcpMode", std::to_string(s.dhcpMode)},
            {"streamingMode", std::to_string(s.streamingMode)},
            {"ip", VaxoIpText(s.ipSetup)},
            {"netmask", VaxoIpText(s.ipSetup + 4)},
            {"gateway", VaxoIpText(s.ipSetup + 8)},
            {"uartBaudrate", std::to_string(s.uartBaudrate)}};
}

}  // namespace

std::string JsonText(Json document) {
    MakeValidUtf8(document);
    // Keys are the program's own; replace rather than throw should one ever be bad.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ConflictsJson(const std::vector<tMacConflict>& conflicts) {
    // Made an array from the start, so no conflicts print as [] and not as null.
    Json list = Json::array();
    for (const tMacConflict& c : conflicts) {
        Json item;
        item["mac"] = VaxoMacText(c.macAddress);
        item["kept"] = VaxoIpText(c.keptSource);
        item["other"] = VaxoIpText(c.otherSource);
        list.push_back(std::move(item));
    }
    return list;
}

Json DeviceJson(const tDeviceInfo& d) {
    // Two hex digits for each of three bytes plus the terminator make 7. Bytes 1, 42 and 0 give
    // "012A00".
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

Json ModeTableJson(const MemoryModeTable& table) {
    Json rows = Json::array();
    for (const auto& row : table.rows()) {
        Json cells;
        // Every object gets all four keys however short its row: a row of two cells yields its id
        // and name, with "" for "chanel" and "mac".
        cells["id"] = row.size() > 0 ? row[0] : "";
        cells["name"] = row.size() > 1 ? row[1] : "";
        cells["chanel"] = row.size() > 2 ? row[2] : "";
        cells["mac"] = row.size() > 3 ? row[3] : "";
        rows.push_back(std::move(cells));
    }
    return rows;
}

Json IpJson(const tIpSetup& s) {
    Json json;
    json["ip"] = VaxoIpText(s.block);
    json["netmask"] = VaxoIpText(s.block + 4);
    json["gateway"] = VaxoIpText(s.block + 8);
    // A boolean here, true for mode 1 alone.
    json["dhcp"] = s.dhcpMode == 1;
    return json;
}

// Records each failed getter's fields; a step may name several, separated by commas.
SetupStepObserver CollectUnread(Unread& unread) {
    // The observer holds a reference to the list, so the list must outlive it.
    return [&unread](const tSetupStep& step) {
        if (step.result == 0) return;
        std::string fields = step.field;
        for (size_t from = 0;;) {
            const size_t comma = fields.find(',', from);
            // Names are taken exactly as written, without trimming spaces. For "a,b" the first
            // turn takes "a" and sets `from` to 2; the second finds no comma, and the oversized
            // count makes substr stop at the end with "b".
            unread.push_back(fields.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    };
}

Fields TxFields(const tTxSetupInfo& s, const Unread& unread) {
    // The order of the pairs becomes the order of the keys in the JSON, with the common ones
    // first.
    Pairs pairs = CommonPairs(s);
    pairs.insert(pairs.end(),
                 {{"fHdBitrate", std::to_string(s.fHdBitrate)},
                  {"hdBitrate", std::to_string(s.hdBitrate)},
                  {"sdBitrate", std::to_string(s.sdBitrate)},
                  {"streamOutputPath", std::to_string(s.streamOutputPath)},
                  {"fullHdDownscale", std::to_string(s.fullHdDownscale)},
                  {"hdDownscale", std::to_string(s.hdDownscale)},
                  {"groupId", std::to_string(s.groupId)},
                  {"macAddress", VaxoMacText(s.macAddress)},
                  {"txFirmwareVersion", VaxoDeviceNameText(s.txFirmwareVersion)},
                  {"encoderFirmwareVersion", VaxoDeviceNameText(s.encoderFirmwareVersion)}});
    return MarkUnread(std::move(pairs), unread);
}

Fields RxFields(const tRxSetupInfo& s, const Unread& unread) {
    // The group and MAC, though both kinds have them, are not among the common pairs because they
    // stand at a different place in each order.
    Pairs pairs = CommonPairs(s);
    pairs.insert(pairs.end(), {{"txIpAddress", VaxoIpText(s.txIpAddress)},
                               {"screenMode", std::to_string(s.screenMode)},
                               {"groupId", std::to_string(s.groupId)},
                               {"osdMode", std::to_string(s.osdMode)},
                               {"macAddress", VaxoMacText(s.macAddress)},
                               {"rxFirmwareVersion", VaxoDeviceNameText(s.rxFirmwareVersion)}});
    return MarkUnread(std::move(pairs), unread);
}

// Texts stay strings, the rest numbers, a field not read null; the three addresses of the
// block go under "ipSetup".
Json FieldsJson(const Fields& fields) {
    // Any name missing here, apart from the three block addresses, goes through std::stoll, which
    // throws on text that does not start with a number. A new text field must therefore be added
    // to this set.
    static const std::set<std::string> kTexts = {"deviceName",
                                                 "macAddress",
                                                 "txIpAddress",
                                                 "txFirmwareVersion",
                                                 "encoderFirmwareVersion",
                                                 "rxFirmwareVersion"};
    Json json = Json::object();
    for (const Field& f : fields) {
        const bool inBlock = f.name == "ip" || f.name == "netmask" || f.name == "gateway";
        // The block was read as one: unread, it is a single null.
        Json& value = inBlock ? json["ipSetup"] : json[f.name];
        // Leaves the null just created as the mark of a field that was not read.
        if (!f.read) continue;
        if (inBlock) {
            // The first address turns the null into an object; the other two join it.
            value[f.name] = f.value;
        } else if (kTexts.count(f.name)) {
            value = f.value;
        } else {
            value = static_cast<long long>(std::stoll(f.value));
        }
    }
    return json;
}

}  // namespace vaxojson
