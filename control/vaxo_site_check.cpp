/*
 * Turns the two scanned device lists into findings, each with a severity, a message and a line of
 * advice, and pairs receivers with the transmitters of their group. VaxoCheckSite tags each record
 * with its list, then hands the records to a row of checks that append to one output vector, so
 * the order of the calls is the order of the report. Checks for shared values collect devices in
 * an ordered map and report groups of two or more. Findings and routes point into the caller's
 * lists, which must stay unchanged while the results are in use.
 */
#include "control/vaxo_site_check.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "control/vaxo_text.h"
#include "presets/vaxo_text_check.h"

namespace {

uint32_t AddressValue(const uint8_t ip[4]) {
    // The bytes are widened before shifting: promoted to a plain int, a first octet of 128 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>(ip[0]) << 24 | static_cast<uint32_t>(ip[1]) << 16 |
           static_cast<uint32_t>(ip[2]) << 8 | ip[3];
}

// Undoes AddressValue: the shifts run 24, 16, 8, 0, and the cast keeps the low byte of each
// result.
void AddressBytes(uint32_t value, uint8_t ip[4]) {
    for (int i = 0; i < 4; ++i) ip[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The prefix length of a contiguous mask, -1 for any other.
int PrefixLength(uint32_t mask) {
    int length = 0;
    while (length < 32 && (mask & (0x80000000u >> length))) ++length;
    // A length of 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t contiguous = length == 0 ? 0 : ~0u << (32 - length);
    return mask == contiguous ? length : -1;
}

std::string SubnetText(const uint8_t hostIp[4], const uint8_t hostMask[4]) {
    uint8_t network[4];
    AddressBytes(AddressValue(hostIp) & AddressValue(hostMask), network);
    return VaxoHostText(network, hostMask);
}

const char* Kind(bool tx, size_t count) {
    if (tx) return count == 1 ? "transmitter" : "transmitters";
    return count == 1 ? "receiver" : "receivers";
}

// Names are unchecked bytes from the device; passing them through VaxoPrintableText keeps a
// message on one line and valid UTF-8.
std::string Quoted(const std::string& nameBytes) {
    return "\"" + VaxoPrintableText(nameBytes) + "\"";
}

std::vector<tSiteDevice> Devices(bool tx, const std::vector<tDeviceInfo>& list) {
    std::vector<tSiteDevice> devices;
    devices.reserve(list.size());
    // The loop variable must stay a reference: its address is stored, and a copy would be gone
    // after each turn.
    for (const tDeviceInfo& d : list) devices.push_back({tx, &d});
    return devices;
}

// Devices grouped by a key, keys in order, each group's devices in the order they came.
template <class Key>
using Groups = std::map<Key, std::vector<tSiteDevice>>;

// Every group of two or more devices, as findings made by `make`.
template <class Key, class Make>
void SharedValues(const Groups<Key>& groups, std::vector<tSiteFinding>& out, Make make) {
    // `make` is called before this returns and is not stored, so callers may let it capture their
    // locals by reference.
    for (const auto& [key, devices] : groups)
        if (devices.size() > 1) out.push_back(make(key, devices));
}

void SameAddress(const std::vector<tSiteDevice>& all, const std::string& subnet,
                 std::vector<tSiteFinding>& out) {
    Groups<uint32_t> byIp;
    for (const tSiteDevice& d : all) byIp[AddressValue(d.info->deviceIp)].push_back(d);
    SharedValues(byIp, out, [&](uint32_t key, const std::vector<tSiteDevice>& devices) {
        uint8_t ip[4];
        AddressBytes(key, ip);
        return tSiteFinding{
            SiteSeverity::Error, "same-ip",
            std::to_string(devices.size()) + " devices use the address " + VaxoIpText(ip), devices,
            "give all but one a free address in " + subnet +
                " (by MAC, which reaches each of them): vaxoctl ip MAC --ip ADDRESS"};
    });
}

// Groups transmitters only: receivers that share a group just show the same source. Three
// transmitters in group 7 give one finding that names all three.
void SameGroup(const std::vector<tDeviceInfo>& tx, std::vector<tSiteFinding>& out) {
    Groups<uint16_t> byGroup;
    for (const tDeviceInfo& d : tx) byGroup[d.groupId].push_back({true, &d});
    SharedValues(byGroup, out, [](uint16_t group, const std::vector<tSiteDevice>& devices) {
        const std::string g = std::to_string(group);
        return tSiteFinding{
            SiteSeverity::Error, "same-group",
            std::to_string(devices.size()) + " transmitters share group " + g +
                ": its receivers get " + std::to_string(devices.size()) + " sources at once",
            devices, "give each transmitter a group of its own: vaxoctl set-group MAC N"};
    });
}

void OutsideSubnet(const std::vector<tSiteDevice>& all, const uint8_t hostIp[4],
                   const uint8_t hostMask[4], const std::string& subnet,
                   std::vector<tSiteFinding>& out) {
    const uint32_t mask = AddressValue(hostMask);
    const uint32_t network = AddressValue(hostIp) & mask;
    for (const tSiteDevice& d : all) {
        if ((AddressValue(d.info->deviceIp) & mask) == network) continue;
        out.push_back(
            tSiteFinding{SiteSeverity::Warning,
                         "outside-subnet",
                         VaxoIpText(d.info->deviceIp) + " is outside this computer's subnet " +
                             subnet + ": the " + Kind(d.tx, 1) + " is reachable only by MAC",
                         {d},
                         "move it into the subnet by MAC: vaxoctl ip " +
                             VaxoMacText(d.info->macAddress) + " --ip ADDRESS --netmask " +
                             VaxoIpText(hostMask) + ", ADDRESS a free one in " + subnet});
    }
}

// Receivers whose group no transmitter has are gathered per group. One receiver is enough for a
// finding here, so SharedValues, which wants two, does not fit. With transmitters in groups 1 and
// 2 and receivers in 2, 5 and 5, the result is one finding for the two receivers in group 5.
void NoTransmitter(const std::vector<tDeviceInfo>& tx, const std::vector<tDeviceInfo>& rx,
                   std::vector<tSiteFinding>& out) {
    std::unordered_set<uint16_t> sent;
    for (const tDeviceInfo& d : tx) sent.insert(d.groupId);
    Groups<uint16_t> unfed;
    for (const tDeviceInfo& d : rx)
        if (!sent.count(d.groupId)) unfed[d.groupId].push_back({false, &d});
    for (const auto& [group, devices] : unfed) {
        const std::string g = std::to_string(group);
        const bool one = devices.size() == 1;
        out.push_back(tSiteFinding{SiteSeverity::Warning, "no-transmitter",
                                   std::to_string(devices.size()) + " " +
                                       Kind(false, devices.size()) + (one ? " is" : " are") +
                                       " set to group " + g +
                                       ", which no transmitter has: a black screen",
                                   devices,
                                   "show a transmitter on " + std::string(one ? "it" : "them") +
                                       " (vaxoctl route RX TX), or give a transmitter group " + g +
                                       " (vaxoctl set-group MAC " + g + ")"});
    }
}

// Works on one list per call, so a transmitter and a receiver may carry the same name without a
// finding. The raw bytes are compared, not the printable text, in which different invalid bytes
// would look alike.
void SameName(bool tx, const std::vector<tDeviceInfo>& list, std::vector<tSiteFinding>& out) {
    Groups<std::string> byName;
    for (const tDeviceInfo& d : list) {
        std::string name = VaxoRawDeviceName(d);
        // A missing name is its own finding; two of them are not a clash of names.
        if (!name.empty()) byName[std::move(name)].push_back({tx, &d});
    }
    SharedValues(byName, out, [tx](const std::string& name, const std::vector<tSiteDevice>& d) {
        return tSiteFinding{
            SiteSeverity::Warning, "same-name",
            std::to_string(d.size()) + " " + Kind(tx, d.size()) + " are named " + Quoted(name), d,
            "give each a name of its own, so a name picks one device: vaxoctl "
            "set-name MAC NAME"};
    });
}

void SameReceiverId(const std::vector<tDeviceInfo>& rx, std::vector<tSiteFinding>& out) {
    Groups<uint16_t> byId;
    for (const tDeviceInfo& d : rx) byId[d.deviceId].push_back({false, &d});
    // An ID is one byte on the wire: past 256 receivers some must share one.
    const std::string advice =
        rx.size() > 256 ? "IDs run 0 to 255, so " + std::to_string(rx.size()) +
                              " receivers cannot all differ; where receivers are told apart by "
                              "ID, give these their own: vaxoctl set-id MAC N"
                        : "give each receiver an ID of its own: vaxoctl set-id MAC N";
    SharedValues(byId, out, [&advice](uint16_t id, const std::vector<tSiteDevice>& devices) {
        return tSiteFinding{
            SiteSeverity::Warning, "same-id",
            std::to_string(devices.size()) + " receivers have the device ID " + std::to_string(id),
            devices, advice};
    });
}

// Empty names go straight to `out` while bad ones wait in `bad`, so a single pass still puts the
// empty-name findings before the bad-name ones.
void Names(const std::vector<tSiteDevice>& all, std::vector<tSiteFinding>& out) {
    std::vector<tSiteFinding> bad;
    for (const tSiteDevice& d : all) {
        const std::string name = VaxoRawDeviceName(*d.info);
        const std::string mac = VaxoMacText(d.info->macAddress);
        const std::string kind = Kind(d.tx, 1);
        if (name.empty()) {
            out.push_back({SiteSeverity::Warning,
                           "empty-name",
                           "a " + kind + " has no name",
                           {d},
                           "name it: vaxoctl set-name " + mac + " NAME"});
        } else if (!VaxoIsStorableText(name)) {
            bad.push_back({SiteSeverity::Warning,
                           "bad-name",
                           "the name of a " + kind + ", " + Quoted(name) +
                               ", is not valid UTF-8 or holds control characters",
                           {d},
                           "rename it (a mode cannot store the name as it is): vaxoctl "
                           "set-name " +
                               mac + " NAME"});
        }
    }
    std::move(bad.begin(), bad.end(), std::back_inserter(out));
}

}  // namespace

const char* VaxoSiteSeverityName(SiteSeverity severity) {
    return severity == SiteSeverity::Error ? "error" : "warning";
}

std::string VaxoRawDeviceName(const tDeviceInfo& device) {
    // Without a zero, std::find returns the end of the range, so a name that fills the field is
    // taken whole and not read past its 32 bytes.
    const uint8_t* end = std::find(device.deviceName, device.deviceName + 32, 0);
    return std::string(device.deviceName, end);
}

// Repairs the UTF-8 first, then tests byte by byte. That cannot cut a character, because the bytes
// of a multi-byte sequence are all 0x80 or more. A name of A, line break, B comes out as A,
// U+FFFD, B.
std::string VaxoPrintableText(const std::string& bytes) {
    std::string out;
    for (char c : VaxoUtf8Text(bytes)) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7F ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
    return out;
}

std::string VaxoHostText(const uint8_t ip[4], const uint8_t mask[4]) {
    const int prefix = PrefixLength(AddressValue(mask));
    return VaxoIpText(ip) + "/" + (prefix >= 0 ? std::to_string(prefix) : VaxoIpText(mask));
}

namespace {

// One finding per MAC heard from two (or more) senders, naming the record the scan kept.
void MacConflicts(const std::vector<tSiteDevice>& all, const std::vector<tMacConflict>& conflicts,
                  std::vector<tSiteFinding>& out) {
    // Collected here rather than in `out`, so that a later conflict on the same MAC can still
    // extend its finding. `found` and `macs` grow together, and one index serves both.
    std::vector<tSiteFinding> found;
    std::vector<std::string> macs;  // of `found`, in its order
    for (const tMacConflict& c : conflicts) {
        const std::string mac = VaxoMacText(c.macAddress);
        const auto seen = std::find(macs.begin(), macs.end(), mac);
        if (seen != macs.end()) {
            found[static_cast<size_t>(seen - macs.begin())].message +=
                ", " + VaxoIpText(c.otherSource);
            continue;
        }
        tSiteFinding f{SiteSeverity::Error,
                       "mac-conflict",
                       "MAC " + mac + " answers from " + VaxoIpText(c.keptSource) + " and " +
                           VaxoIpText(c.otherSource),
                       {},
                       "two devices answer as one MAC (a cloned unit or an impostor on the "
                       "network): find the one that should not answer and remove it or give it "
                       "its own MAC; commands to this MAC are refused until a scan hears only "
                       "one"};
        // Searches both lists, as the MAC may belong to either kind. Without a match the finding
        // still goes out, with no devices.
        for (const tSiteDevice& d : all)
            if (std::memcmp(d.info->macAddress, c.macAddress, 6) == 0) f.devices.push_back(d);
        found.push_back(std::move(f));
        macs.push_back(mac);
    }
    out.insert(out.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
}

}  // namespace

std::vector<tSiteFinding> VaxoCheckSite(const std::vector<tDeviceInfo>& tx,
                                        const std::vector<tDeviceInfo>& rx, const uint8_t hostIp[4],
                                        const uint8_t hostMask[4],
                                        const std::vector<tMacConflict>& conflicts) {
    std::vector<tSiteFinding> out;
    const std::string subnet = SubnetText(hostIp, hostMask);
    // Both lists must be empty for this; with receivers alone the checks below run, and each
    // receiver falls under no-transmitter.
    if (tx.empty() && rx.empty()) {
        out.push_back({SiteSeverity::Error,
                       "no-devices",
                       "no device answered the scan from " + VaxoHostText(hostIp, hostMask),
                       {},
                       "check that the devices are powered and cabled to this computer's "
                       "network, that --host names the adapter on it and that no firewall "
                       "blocks the reply ports 9011/9012; then scan longer with --seconds"});
        return out;
    }
    // Transmitters go in first, and the checks keep that order inside each finding's devices.
    std::vector<tSiteDevice> all = Devices(true, tx);
    const std::vector<tSiteDevice> receivers = Devices(false, rx);
    all.insert(all.end(), receivers.begin(), receivers.end());

    // Nothing sorts the findings afterwards. The first three checks yield errors and the rest
    // warnings, so a new check has to be called at the place its severity demands.
    MacConflicts(all, conflicts, out);
    SameAddress(all, subnet, out);
    SameGroup(tx, out);
    OutsideSubnet(all, hostIp, hostMask, subnet, out);
    NoTransmitter(tx, rx, out);
    SameName(true, tx, out);
    SameName(false, rx, out);
    SameReceiverId(rx, out);
    Names(all, out);
    return out;
}

std::vector<tSiteRoute> VaxoSiteRoutes(const std::vector<tDeviceInfo>& tx,
                                       const std::vector<tDeviceInfo>& rx) {
    // Indexing the transmitters by group once leaves one lookup per receiver. An unordered map
    // will do, because the order of the result comes from the receivers' list.
    std::unordered_map<uint16_t, std::vector<const tDeviceInfo*>> byGroup;
    for (const tDeviceInfo& d : tx) byGroup[d.groupId].push_back(&d);
    std::vector<tSiteRoute> routes;
    routes.reserve(rx.size());
    for (const tDeviceInfo& d : rx) {
        // find() leaves the map as it is for an unknown group, where operator[] would add an
        // entry. With two transmitters in group 1, a receiver in 1 gets both, and one in 3 gets a
        // route with no transmitters.
        const auto found = byGroup.find(d.groupId);
        routes.push_back(
            {&d, found == byGroup.end() ? std::vector<const tDeviceInfo*>() : found->second});
    }
    return routes;
}
