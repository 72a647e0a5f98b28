// --verify: after the commands, a check scan and each changed field compared with what its
// device answers when asked for it now.
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "cli/vaxoctl_plan.h"
#include "cli/vaxoctl_progress.h"
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

namespace {

// One VaxoReadIpSetup call answers all four of these, so Verify reads them once per device; the
// other fields are asked for one at a time.
bool IsNetworkField(const std::string& field) {
    return field == "ip" || field == "netmask" || field == "gateway" || field == "dhcp";
}

// Only for fields IsNetworkField accepts: the last return serves "dhcp" and would catch any other
// name too. The block holds address, netmask and gateway in four bytes each, hence offsets 0, 4
// and 8. DHCP mode 1 reads as "on", every other mode as "off".
std::string Reported(const tIpSetup& s, const std::string& field) {
    if (field == "ip") return VaxoIpText(s.block);
    if (field == "netmask") return VaxoIpText(s.block + 4);
    if (field == "gateway") return VaxoIpText(s.block + 8);
    return s.dhcpMode == 1 ? "on" : "off";
}

}  // namespace

// Folds the commands into one expectation per MAC and field, placed where that pair first appeared
// but holding the last value that counts. Naming a device "A" and later "B" leaves one entry that
// wants "B".
std::vector<Expectation> ExpectationsOf(const std::vector<SentCommand>& commands) {
    std::vector<Expectation> expected;
    std::map<std::pair<std::string, std::string>, size_t> seen;
    for (const auto& c : commands) {
        // A command with result 1 sets no expectation, so a value wanted by an earlier command for
        // the same field stays in force.
        if (c.result == 1) continue;
        const auto key = std::make_pair(c.mac, c.field);
        const auto it = seen.find(key);
        if (it != seen.end()) {
            expected[it->second].wanted = c.value;
            continue;
        }
        // The size before the push is the index the new entry gets, so this must come first. An
        // index stays good when the vector grows; a pointer would not.
        seen.emplace(key, expected.size());
        expected.push_back({c.mac, c.field, c.value});
    }
    return expected;
}

// Works in three passes: scan, read the network settings once per device, then judge each
// expectation. `checked` counts fields rather than devices, and only fields that fail are kept.
Verification Verify(const Options& options, const std::vector<Expectation>& expected, int seconds) {
    Verification verification;
    verification.checked = expected.size();
    // Returning here spares the scan's waiting time when there is nothing to compare.
    if (expected.empty()) return verification;
    // byMac points into these lists, so the result has to live as long as the map does.
    const ScanResult found = Scan(seconds);
    std::map<std::string, const tDeviceInfo*> byMac;
    for (const auto* list : {&found.tx, &found.rx})
        for (const auto& d : *list) byMac.emplace(VaxoMacText(d.macAddress), &d);

    // Network settings are not in a scan's answers: read once per device, by MAC.
    std::map<std::string, std::pair<bool, tIpSetup>> network;
    // A repeated MAC is ignored by emplace: a device with new ip, netmask and gateway gets one
    // entry and one read. The flag stays false until that read succeeds.
    for (const auto& e : expected)
        if (IsNetworkField(e.field)) network.emplace(e.mac, std::make_pair(false, tIpSetup{}));
    if (!network.empty()) {
        Progress progress(options, "checking network settings", static_cast<int>(network.size()));
        int done = 0;
        for (auto& [mac, read] : network) {
            uint8_t bytes[6];
            VaxoParseMac(mac, bytes);
            read.first = VaxoReadIpSetup(bytes, &read.second) == 0;
            progress.update(++done, mac);
        }
    }

    for (const auto& e : expected) {
        const auto device = byMac.find(e.mac);
        // Starts out as answered, with no reported value or cause. The name stays empty when the
        // scan did not list the device.
        Mismatch m{
            e.mac,
            device == byMac.end() ? std::string() : VaxoDeviceNameText(device->second->deviceName),
            e.field,
            e.wanted,
            true,
            {},
            {}};
        uint8_t mac[6];
        VaxoParseMac(e.mac, mac);
        // Tested before the kinds of field, so that a network answer already read above is
        // disregarded as well.
        if (std::string conflict = VaxoMacConflictCause(mac); !conflict.empty()) {
            // Two senders answer as this MAC: whatever either says proves nothing.
            m.answered = false;
            m.cause = conflict;
        } else if (IsNetworkField(e.field)) {
            // The entry is there already: the loop above made one for every MAC with a network
            // field.
            const auto& read = network[e.mac];
            m.answered = read.first;
            if (m.answered) m.reported = Reported(read.second, e.field);
        } else if (device != byMac.end()) {
            // Any field that is neither network, name nor group is read back as the ID.
            const UpdateField field = e.field == "name"    ? UpdateField::Name
                                      : e.field == "group" ? UpdateField::Group
                                                           : UpdateField::Id;
            // The scan only decides whether the device is asked; the value compared is read from
            // it now, not taken from the scan record.
            m.answered = VaxoReadFieldByMac(mac, field, &m.reported);
            if (!m.answered) m.cause = Cause();
        } else {
            m.answered = false;
        }
        // The comparison is by exact text, so "07" against "7" would count as a mismatch.
        if (!m.answered || m.reported != m.wanted) verification.mismatches.push_back(std::move(m));
    }
    return verification;
}

Json VerificationJson(const Verification& verification) {
    Json mismatches = Json::array();
    for (const auto& m : verification.mismatches) {
        Json item;
        item["mac"] = m.mac;
        item["name"] = m.name;
        item["field"] = m.field;
        item["wanted"] = m.wanted;
        // Null marks a device that gave no usable answer and keeps it apart from one that reported
        // an empty text.
        item["reported"] = m.answered ? Json(m.reported) : Json(nullptr);
        if (!m.cause.empty()) item["cause"] = m.cause;
        mismatches.push_back(std::move(item));
    }
    Json json;
    json["checked"] = verification.checked;
    json["mismatches"] = std::move(mismatches);
    return json;
}

void PrintVerification(const Verification& v) {
    const size_t n = v.mismatches.size();
    if (v.checked == 0) {
        Print("verify: nothing was sent, nothing to check\n");
        return;
    }
    Print("verify: " + std::to_string(v.checked) + " field" + (v.checked == 1 ? "" : "s") +
          " checked, " +
          (n == 0 ? std::string("all as wanted")
                  : std::to_string(n) + " mismatch" + (n == 1 ? "" : "es")) +
          "\n");
    // Names are quoted and made valid UTF-8 for display, other values are printed as they are. A
    // name wanted as A but read as B ends in: name: wanted "A", reported "B".
    for (const auto& m : v.mismatches) {
        const std::string device =
            m.mac + (m.name.empty() ? std::string() : " \"" + VaxoUtf8Text(m.name) + "\"");
        const std::string wanted =
            m.field == "name" ? "\"" + VaxoUtf8Text(m.wanted) + "\"" : m.wanted;
        Print("  " + device + " " + m.field + ": wanted " + wanted +
              (m.answered
                   ? ", reported " +
                         (m.field == "name" ? "\"" + VaxoUtf8Text(m.reported) + "\"" : m.reported)
               : m.cause.empty() ? std::string(", did not answer the check scan")
                                 : ", not read back: " + m.cause) +
              "\n");
    }
}

}  // namespace vaxoctl
