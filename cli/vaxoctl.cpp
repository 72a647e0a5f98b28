// vaxoctl: the matrix from the command line, for scripts and control systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vaxo_host_adapter.h"
#include "vaxo_ip_setup.h"
#include "vaxo_mode_store.h"
#include "vaxo_protocol.h"
#include "vaxo_routing.h"
#include "vaxo_scan.h"
#include "vaxo_setup_info.h"
#include "vaxo_text.h"
#include "vaxo_text_check.h"
#include "vaxoctl_json.h"

namespace {

// The exit statuses that scripts see. kBadInput also covers command-line errors and an unusable
// mode file, and kDeviceFailed also covers unexpected exceptions.
enum Exit { kOk = 0, kDeviceFailed = 1, kBadInput = 2, kPortsInUse = 3 };

// The address given to the by-MAC commands: the broadcast address, so the MAC passed beside it has
// to say which device is meant.
const uint8_t kAllDevices[4] = {255, 255, 255, 255};

// A failure that ends the program with its exit status and a one-line reason.
struct Failure {
    // One of the Exit values; Main returns it as the program's status.
    int exit;
    std::string reason;
};

// Throws instead of calling exit, so destructors run on the way out and Main still reaches
// VaxoNetClose after printing the reason.
[[noreturn]] void Fail(int exit, const std::string& reason) {
    throw Failure{exit, reason};
}

// The options shared by the subcommands. An empty host means the adapter is chosen automatically,
// and an empty modeFile means the default mode file.
struct Options {
    std::string host;
    bool json = false;
    bool trace = false;
    std::string modeFile;
};

// Traces go to standard error, which leaves standard output as a single JSON document when --json
// is given as well.
void StderrSink(const char* text, void*) {
    std::fputs(text, stderr);
}

// The transport, started once, on the host given or the adapter start-up would choose.
void StartNetwork(const Options& options) {
    if (!options.host.empty()) {
        uint8_t ip[4], mask[4], broadcast[4];
        std::string reason;
        // A malformed --host ends the command here, before the transport is started.
        if (!VaxoParseHostSpec(options.host, ip, mask, broadcast, &reason))
            Fail(kBadInput, "--host: " + reason);
        VaxoStartHost(ip, mask, broadcast);
    } else {
        VaxoStartHostFromChoice(VaxoChooseHostAdapter(VaxoListHostAdapters()));
    }
    // Both channels must have their reply port. If either one could not be bound, the command ends
    // with kPortsInUse before it sends anything.
    if (!VaxoNetIsBound(0) || !VaxoNetIsBound(1))
        Fail(kPortsInUse, "the reply ports 9011/9012 are in use by another program");
}

// --- input ---

void ParseMacOrFail(const std::string& text, uint8_t mac[6]) {
    if (!VaxoParseMac(text, mac))
        Fail(kBadInput, "not a MAC address: \"" + text + "\" (twelve hex digits)");
}

void ParseIpOrFail(const std::string& what, const std::string& text, uint8_t ip[4]) {
    if (!VaxoParseIp(text, ip)) Fail(kBadInput, what + ": not an IPv4 address: \"" + text + "\"");
}

// Reads a decimal number and refuses anything left over. "12x" stops at the x, and a value too
// large for long sets errno, which is why errno is cleared first: strtol does not reset it on
// success. An empty text needs its own test, because there `end` already points at the terminator.
long ParseNumberOrFail(const std::string& what, const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        Fail(kBadInput, what + " must be a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

void CheckDeviceName(const std::string& name) {
    if (name.empty()) Fail(kBadInput, "a device name cannot be empty");
    // This comes before the length test, whose message quotes the name: by then the name is known
    // to be printable text.
    if (!VaxoIsStorableText(name))
        Fail(kBadInput, "a device name must be valid UTF-8 without control characters");
    // The limit is in bytes, not characters: sixteen "é" take 32 bytes and fit, seventeen take 34
    // and are refused.
    if (name.size() > 32)
        Fail(kBadInput, "a device name holds at most 32 bytes of UTF-8; \"" + name + "\" has " +
                            std::to_string(name.size()));
}

// Counts the bytes that do not continue a UTF-8 character, that is, those not of the form
// 10xxxxxx. "é" is C3 A9: C3 counts, A9 does not, so the result is 1. Malformed text is harmless
// here because each byte is judged alone.
size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Unlike a device name, a mode name is limited in characters, so 32 accented letters are accepted
// although they take 64 bytes.
void CheckModeName(const std::string& name) {
    if (name.empty() || CodePoints(name) > 32)
        Fail(kBadInput, "a mode name has 1 to 32 characters");
    if (!VaxoIsStorableText(name))
        Fail(kBadInput, "a mode name must be valid UTF-8 without control characters");
}

// Decides which half of a by-IP command runs. The parser admits just "tx" and "rx" for --kind, so
// callers treat every other value as a receiver.
bool IsTx(const std::string& kind) {
    return kind == "tx";
}

// --- output ---

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

void DeviceJson(JsonWriter& json, const tDeviceInfo& d) {
    // Three bytes as two hex digits each, plus the ending null.
    char infoBytes[7];
    std::snprintf(infoBytes, sizeof infoBytes, "%02X%02X%02X", d.infoBytes[0], d.infoBytes[1],
                  d.infoBytes[2]);
    json.beginObject()
        .field("id", static_cast<int>(d.deviceId))
        .field("name", VaxoDeviceNameText(d.deviceName))
        .field("group", static_cast<int>(d.groupId))
        .field("ip", VaxoIpText(d.deviceIp))
        .field("mac", VaxoMacText(d.macAddress))
        .field("type", static_cast<int>(d.deviceType))
        .field("infoWord", static_cast<int>(d.infoWord))
        .field("infoBytes", std::string(infoBytes))
        .endObject();
}

// One row under the header that CmdScan prints, so the widths here and the header's spacing must
// change together. The padding counts bytes, so a name with "é" in it takes one visible column
// less.
std::string DeviceLine(const tDeviceInfo& d) {
    char line[160];
    std::snprintf(line, sizeof line, "  %5u  %-32s  %5u  %-15s  %s\n", d.deviceId,
                  VaxoDeviceNameText(d.deviceName).c_str(), d.groupId,
                  VaxoIpText(d.deviceIp).c_str(), VaxoMacText(d.macAddress).c_str());
    return line;
}

// --- scanning ---

// A scan exactly as "Start Scan" runs one; the lists come back as copies.
struct ScanResult {
    std::vector<tDeviceInfo> tx, rx;
};

// Clears the way with VaxoPrepareScan, scans, then copies both lists: list 1 holds the
// transmitters and list 0 the receivers. Zero seconds count as one, and the parser's limit of 3600
// gives 3,600,000 ms, well inside an int.
ScanResult Scan(int seconds) {
    VaxoPrepareScan();
    VaxoScanDevices(2, (seconds > 0 ? seconds : 1) * 1000);
    return ScanResult{VaxoCopyDeviceList(1), VaxoCopyDeviceList(0)};
}

// Lists what answered. Finding nothing is not a failure: both counts are then 0, the column header
// is left out and the status is still kOk.
int CmdScan(const Options& options, int seconds) {
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    if (options.json) {
        JsonWriter json;
        json.beginObject().key("tx").beginArray();
        for (const auto& d : found.tx) DeviceJson(json, d);
        json.endArray().key("rx").beginArray();
        for (const auto& d : found.rx) DeviceJson(json, d);
        json.endArray().endObject();
        Print(json.text() + "\n");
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

// --- one command by MAC ---

// Why the last device command of this thread failed, in words.
std::string Cause() {
    // Ask for this right after the failed command and on the same thread, since a later command
    // may replace the text.
    const std::string text = VaxoLastErrorText();
    return text.empty() ? std::string("no answer or refused") : text;
}

// Turns a device result into output and an exit status, where 0 is success and anything else a
// failure. The JSON form has an "error" key on failure only, so a script should test "ok" first.
int Report(const Options& options, int result, const std::string& what) {
    if (options.json) {
        JsonWriter json;
        json.beginObject().field("command", what).field("ok", result == 0);
        if (result != 0) json.field("error", Cause());
        Print(json.endObject().text() + "\n");
    } else {
        Print(what + (result == 0 ? ": done\n" : ": failed: " + Cause() + "\n"));
    }
    return result == 0 ? kOk : kDeviceFailed;
}

// One by-MAC command, sent once its input has been checked.
int SendByMac(const Options& options, const uint8_t mac[6], const char* what,
              const std::function<int(const uint8_t* mac)>& send) {
    // Starting the network comes after the caller's checks, so a mistyped value ends with
    // kBadInput without the reply ports being touched.
    StartNetwork(options);
    return Report(options, send(mac), std::string(what) + " " + VaxoMacText(mac));
}

int CmdSetName(const Options& options, const std::string& macText, const std::string& name) {
    uint8_t mac[6], bytes[32];
    ParseMacOrFail(macText, mac);
    CheckDeviceName(name);
    // CheckDeviceName has already limited the name to 32 bytes, the size of this buffer.
    VaxoDeviceNameBytes(name, bytes);
    // The lambda refers to local variables of this function; that holds because SendByMac calls it
    // before returning.
    return SendByMac(options, mac, "set-name",
                     [&](const uint8_t* m) { return VaxoRxSetDeviceName(kAllDevices, bytes, m); });
}

int CmdSetGroup(const Options& options, const std::string& macText, const std::string& value) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // The range check is what makes narrowing from long to int lossless.
    const int group = static_cast<int>(ParseNumberOrFail("the group", value, 0, 65535));
    return SendByMac(options, mac, "set-group",
                     [&](const uint8_t* m) { return VaxoRxSetGroupId(kAllDevices, group, m); });
}

int CmdSetId(const Options& options, const std::string& macText, const std::string& value) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // An ID has a smaller range than a group: 255 is accepted, 256 is refused before anything is
    // sent.
    const int id = static_cast<int>(ParseNumberOrFail("the device ID", value, 0, 255));
    return SendByMac(options, mac, "set-id",
                     [&](const uint8_t* m) { return VaxoRxSetDeviceId(kAllDevices, id, m); });
}

// A device named by MAC or by its exact name in a scan's list.
const tDeviceInfo* Resolve(const std::vector<tDeviceInfo>& list, const std::string& text,
                           const char* kind) {
    uint8_t mac[6];
    // A text that reads as a MAC is compared with MACs only, so a device whose name happens to
    // look like a MAC cannot be picked by that name.
    const bool byMac = VaxoParseMac(text, mac);
    const tDeviceInfo* match = nullptr;
    for (const auto& d : list) {
        const bool same = byMac ? std::memcmp(d.macAddress, mac, 6) == 0
                                : VaxoDeviceNameText(d.deviceName) == text;
        if (!same) continue;
        // Two devices with one name are ambiguous, and guessing could change the wrong one, so the
        // command ends. A MAC listed twice is the same device, and its first entry is used.
        if (match && !byMac)
            Fail(kBadInput,
                 std::string("more than one ") + kind + " is named \"" + text + "\"; use its MAC");
        match = match ? match : &d;
    }
    if (!match) Fail(kBadInput, std::string("no ") + kind + " \"" + text + "\" answered the scan");
    // The pointer leads into the caller's list, which must stay alive and unchanged while it is
    // used.
    return match;
}

int CmdRoute(const Options& options, const std::string& rxText, const std::string& txText,
             int seconds) {
    StartNetwork(options);
    // `found` is kept for the rest of the function because `rx` and `tx` point into its lists.
    const ScanResult found = Scan(seconds);
    const tDeviceInfo* rx = Resolve(found.rx, rxText, "receiver");
    const tDeviceInfo* tx = Resolve(found.tx, txText, "transmitter");
    // Routing means giving the receiver the transmitter's group. If the transmitter is in group 7,
    // the receiver is set to 7 and the transmitter itself is not changed.
    const int result = VaxoRxSetGroupId(kAllDevices, tx->groupId, rx->macAddress);
    if (options.json) {
        JsonWriter json;
        json.beginObject()
            .field("rx", VaxoMacText(rx->macAddress))
            .field("tx", VaxoMacText(tx->macAddress))
            .field("group", static_cast<int>(tx->groupId))
            .field("ok", result == 0)
            .endObject();
        Print(json.text() + "\n");
    } else if (result == 0) {
        Print("\"" + VaxoDeviceNameText(rx->deviceName) + "\" now shows \"" +
              VaxoDeviceNameText(tx->deviceName) + "\" (group " + std::to_string(tx->groupId) +
              ")\n");
    } else {
        Print("route: the receiver did not accept group " + std::to_string(tx->groupId) + ": " +
              Cause() + "\n");
    }
    return result == 0 ? kOk : kDeviceFailed;
}

// --- network settings ---

void IpJson(JsonWriter& json, const tIpSetup& s) {
    // The address block is twelve bytes: address at 0, netmask at 4, gateway at 8. The fields go
    // into an object the caller has opened and must close.
    json.field("ip", VaxoIpText(s.block))
        .field("netmask", VaxoIpText(s.block + 4))
        .field("gateway", VaxoIpText(s.block + 8))
        .field("dhcp", s.dhcpMode == 1);
}

// The changes asked for on the command line, still as text. An empty string stands for an option
// that was not given.
struct IpChange {
    std::string ip, netmask, gateway, dhcp;
    // False means the command only shows the current settings.
    bool any() const {
        return !ip.empty() || !netmask.empty() || !gateway.empty() || !dhcp.empty();
    }
};

int CmdIp(const Options& options, const std::string& macText, const IpChange& change) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    tIpSetup wanted;
    // The addresses given are parsed straight into their place in the block. The places left out
    // are filled further down, once the device's current values are known.
    if (!change.ip.empty()) ParseIpOrFail("--ip", change.ip, wanted.block);
    if (!change.netmask.empty()) ParseIpOrFail("--netmask", change.netmask, wanted.block + 4);
    if (!change.gateway.empty()) ParseIpOrFail("--gateway", change.gateway, wanted.block + 8);
    StartNetwork(options);

    tIpSetup current;
    // The current settings are needed in both cases: to show them, or to complete a partial change
    // and compare against it.
    if (VaxoReadIpSetup(mac, &current) != 0) {
        Fail(kDeviceFailed,
             "the device " + VaxoMacText(mac) + " did not report its network settings: " + Cause());
    }
    if (!change.any()) {
        if (options.json) {
            JsonWriter json;
            json.beginObject();
            IpJson(json, current);
            Print(json.endObject().text() + "\n");
        } else {
            Print("IP:      " + VaxoIpText(current.block) + "\nNetmask: " +
                  VaxoIpText(current.block + 4) + "\nGateway: " + VaxoIpText(current.block + 8) +
                  "\nDHCP:    " + (current.dhcpMode == 1 ? "on" : "off") + "\n");
        }
        return kOk;
    }
    // Options that were not given keep the device's values. With --gateway alone, the wanted block
    // has the current address and netmask and the new gateway, so the other two do not count as
    // changes.
    if (change.ip.empty()) std::memcpy(wanted.block, current.block, 4);
    if (change.netmask.empty()) std::memcpy(wanted.block + 4, current.block + 4, 4);
    if (change.gateway.empty()) std::memcpy(wanted.block + 8, current.block + 8, 4);
    // The comparison gives 1 for "on" and 0 for "off", the only two words the parser admits for
    // --dhcp.
    wanted.dhcpMode = change.dhcp.empty() ? current.dhcpMode : change.dhcp == "on";

    const tIpApplyResult result = VaxoApplyIpSetup(mac, current, wanted);
    if (options.json) {
        JsonWriter json;
        json.beginObject();
        // The JSON shows the settings asked for, not values read back, so "ok" has to be read
        // along with them.
        IpJson(json, wanted);
        json.field("ok", result.ok()).field("rebooted", result.reboot == 0).endObject();
        Print(json.text() + "\n");
    } else {
        auto line = [](const char* what, int r) {
            // Each step's result is 1 when it was not needed, 0 when it succeeded, and a failure
            // otherwise. A step that was not needed prints no line.
            return r == 1
                       ? std::string()
                       : std::string(what) + (r == 0 ? ": done\n" : ": failed: " + Cause() + "\n");
        };
        Print(line("address", result.address) + line("DHCP", result.dhcp) +
              line("reboot", result.reboot));
        // With the address and the DHCP mode both unneeded nothing was printed for them, so this
        // line says why.
        if (result.address == 1 && result.dhcp == 1) Print("nothing to change\n");
    }
    return result.ok() ? kOk : kDeviceFailed;
}

// --- modes ---

void ModeTableJson(JsonWriter& json, const MemoryModeTable& table) {
    // Writes each row with the same four keys; cells a short row lacks become empty strings. The
    // key "chanel" is part of the output format, so changing its spelling would change what
    // scripts read.
    json.beginArray();
    for (const auto& row : table.rows()) {
        json.beginObject()
            .field("id", row.size() > 0 ? row[0] : "")
            .field("name", row.size() > 1 ? row[1] : "")
            .field("chanel", row.size() > 2 ? row[2] : "")
            .field("mac", row.size() > 3 ? row[3] : "")
            .endObject();
    }
    json.endArray();
}

// Ends the command when the store failed. VAXO_MODE_NOT_FOUND passes through, so callers that look
// up a name test for it themselves afterwards.
void CheckStore(int result, const std::string& reason) {
    if (result == VAXO_MODE_FAILED)
        Fail(kBadInput, reason.empty() ? "the mode file cannot be used" : reason);
}

// Loads a stored mode into two tables; an unknown name is bad input.
void LoadMode(const ZD_Xml_Parse& store, const std::string& name, MemoryModeTable& tx,
              MemoryModeTable& rx) {
    std::string reason;
    // A failure is handled before the not-found case, so an unusable file is not reported as a
    // missing mode.
    const int result = store.loadXmlModeNode(name, tx, rx, &reason);
    CheckStore(result, reason);
    if (result == VAXO_MODE_NOT_FOUND)
        Fail(kBadInput, "no mode named \"" + name + "\" in " + store.path());
}

int CmdModesList(const Options& options, const ZD_Xml_Parse& store) {
    std::vector<std::string> names;
    std::string reason;
    // CheckStore takes `reason` by reference, so it sees the text that the list call has just
    // written, whichever argument is evaluated first.
    CheckStore(store.getXmlModeList(names, &reason), reason);
    if (options.json) {
        JsonWriter json;
        json.beginObject().key("modes").beginArray();
        for (const auto& n : names) json.value(n);
        Print(json.endArray().endObject().text() + "\n");
    } else {
        // One bare name per line without a heading, so the output can be read line by line; an
        // empty store prints nothing.
        for (const auto& n : names) Print(n + "\n");
    }
    return kOk;
}

int CmdModesShow(const Options& options, const ZD_Xml_Parse& store, const std::string& name) {
    MemoryModeTable tx, rx;
    LoadMode(store, name, tx, rx);
    if (options.json) {
        JsonWriter json;
        json.beginObject().field("name", name).key("tx");
        ModeTableJson(json, tx);
        json.key("rx");
        ModeTableJson(json, rx);
        Print(json.endObject().text() + "\n");
        return kOk;
    }
    // Both tables go through one loop, and comparing the address tells which heading belongs to
    // the current one.
    for (const auto* table : {&tx, &rx}) {
        Print(std::string(table == &tx ? "Transmitters: " : "Receivers: ") +
              std::to_string(table->rowCount()) + "\n");
        for (const auto& row : table->rows()) {
            char line[200];
            std::snprintf(line, sizeof line, "  %5s  %-32s  %5s  %s\n", row[0].c_str(),
                          row[1].c_str(), row[2].c_str(), row[3].c_str());
            Print(line);
        }
    }
    return kOk;
}

int CmdModesDelete(const Options& options, const ZD_Xml_Parse& store, const std::string& name) {
    std::string reason;
    // Removal reports an unknown name itself, so no separate lookup is made before it.
    const int result = store.removeXmlModeNode(name, &reason);
    CheckStore(result, reason);
    if (result == VAXO_MODE_NOT_FOUND)
        Fail(kBadInput, "no mode named \"" + name + "\" in " + store.path());
    if (options.json) {
        JsonWriter json;
        Print(json.beginObject().field("deleted", name).endObject().text() + "\n");
    } else {
        Print("deleted \"" + name + "\"\n");
    }
    return kOk;
}

// Turns scan results into the table form that the mode store saves. The cells go in as ID, name,
// group, MAC, the same order in which ModeTableJson and RowsOf read them.
MemoryModeTable TableOf(const std::vector<tDeviceInfo>& list) {
    MemoryModeTable table;
    // This array only borrows the vector's memory, so it must not be passed to
    // VaxoFreeDeviceArray. The cast is needed because the struct holds a non-const pointer.
    tDeviceArray array{const_cast<tDeviceInfo*>(list.data()), static_cast<int32_t>(list.size())};
    for (const tListRow& row : VaxoRowsOf(array))
        table.addRow({row.id, row.name, row.group, row.mac});
    return table;
}

// Checks the name and the file, scans, then writes. Errors that need no network come out first,
// before the time for a scan is spent.
int CmdModesSave(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                 int seconds, bool allowEmpty) {
    CheckModeName(name);
    // A file the save could not write is refused before anything is sent.
    std::string reason;
    CheckStore(store.checkWritable(&reason), reason);
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    const MemoryModeTable tx = TableOf(found.tx), rx = TableOf(found.rx);
    // A file that does not list (not well-formed; a save keeps it aside) holds no mode to
    // overwrite; the save below reports any real failure.
    std::vector<std::string> names;
    // The result is ignored on purpose: if the list cannot be read, `names` stays empty and the
    // mode counts as not stored.
    store.getXmlModeList(names);
    const bool stored = std::find(names.begin(), names.end(), name) != names.end();
    // The scan counts as empty only when both tables are. With receivers but no transmitters the
    // mode is saved, and overwritten, like any other.
    if (tx.rowCount() == 0 && rx.rowCount() == 0) {
        // An empty scan would wipe out a good mode, for example when the wrong adapter is in use.
        // A name that is not stored yet has nothing to lose and needs no flag.
        if (stored && !allowEmpty)
            Fail(kDeviceFailed, "no device answered the scan; \"" + name +
                                    "\" was not overwritten (use --allow-empty to store an "
                                    "empty mode)");
        // The warning goes to standard error with --json too, so standard output still holds just
        // the document.
        std::fprintf(stderr,
                     "vaxoctl: warning: no device answered the scan; \"%s\" holds no rows\n",
                     name.c_str());
    }
    // An overwrite is one save, so a failure never loses the old mode; it moves to the end.
    CheckStore(stored ? store.replaceXmlModeNode(name, tx, rx, &reason)
                      : store.addXmlModeNode(name, tx, rx, &reason),
               reason);
    if (options.json) {
        JsonWriter json;
        json.beginObject()
            .field("saved", name)
            .field("tx", tx.rowCount())
            .field("rx", rx.rowCount())
            .endObject();
        Print(json.text() + "\n");
    } else {
        Print("saved \"" + name + "\": " + std::to_string(tx.rowCount()) + " transmitters, " +
              std::to_string(rx.rowCount()) + " receivers\n");
    }
    return kOk;
}

// The way back from TableOf: the four cells become the ID, name, group and MAC of a list row.
std::vector<tListRow> RowsOf(const MemoryModeTable& table) {
    std::vector<tListRow> rows;
    for (const auto& r : table.rows()) rows.push_back({r[0], r[1], r[2], r[3]});
    return rows;
}

// A stored row is sent only when every cell reads as what the device takes.
void CheckModeRows(const std::string& mode, const char* kind, const std::vector<tListRow>& rows) {
    // The first bad row ends the command, and its number counts from 1: index 0 is reported as row
    // 1. CmdModesApply runs this for both kinds before it starts the network, so a mode with one
    // bad row sends nothing at all.
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string problem = VaxoCheckListRow(rows[i]);
        // The name's text is tested only if the row check found no problem, so the message gives
        // the first problem found.
        if (problem.empty() && !VaxoIsStorableText(rows[i].name))
            problem = "the device name is not valid UTF-8 or holds control characters";
        if (!problem.empty())
            Fail(kBadInput, "mode \"" + mode + "\", " + kind + " row " + std::to_string(i + 1) +
                                ": " + problem);
    }
}

// A row of the mode whose device did not answer the scan.
struct MissingRow {
    const char* kind;
    size_t row;  // from 1
    // Points into the row vectors that MissingRows was given; they must outlive this entry and
    // must not grow.
    const tListRow* cells;
};

std::vector<MissingRow> MissingRows(const std::vector<tListRow>& txRows, const tDeviceArray& tx,
                                    const std::vector<tListRow>& rxRows, const tDeviceArray& rx) {
    // Transmitter rows come first, then receiver rows, and the indexes from 0 become row numbers
    // from 1.
    std::vector<MissingRow> missing;
    for (size_t i : VaxoRowsWithoutDevice(txRows, tx)) missing.push_back({"tx", i + 1, &txRows[i]});
    for (size_t i : VaxoRowsWithoutDevice(rxRows, rx)) missing.push_back({"rx", i + 1, &rxRows[i]});
    return missing;
}

// Compares a stored mode with the devices that answer and sends the differences. The mode is
// loaded and checked first, the scan follows, and the rows without a device are worked out before
// any command goes out.
int CmdModesApply(const Options& options, const ZD_Xml_Parse& store, const std::string& name,
                  int seconds, bool dryRun) {
    MemoryModeTable txTable, rxTable;
    LoadMode(store, name, txTable, rxTable);
    const std::vector<tListRow> txRows = RowsOf(txTable), rxRows = RowsOf(rxTable);
    CheckModeRows(name, "TX", txRows);
    CheckModeRows(name, "RX", rxRows);
    StartNetwork(options);
    // The copies Scan returns are not used here: the update works on device arrays, which are
    // fetched from the scan's lists just below.
    Scan(seconds);
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    const std::vector<MissingRow> missing = MissingRows(txRows, tx, rxRows, rx);
    const size_t rowCount = txRows.size() + rxRows.size();
    // Without the rowCount test an empty mode would count as unanswered, since 0 missing equals 0
    // rows. With three TX and two RX rows, five missing means no device answered; four missing
    // still leaves one to compare.
    const bool noneAnswered = rowCount > 0 && missing.size() == rowCount;
    if (!options.json) {
        // In JSON mode the same rows appear under "missing" in the document instead.
        for (const auto& m : missing)
            std::fprintf(stderr, "vaxoctl: %s row %zu (%s \"%s\") did not answer the scan\n",
                         m.kind, m.row, m.cells->mac.c_str(), m.cells->name.c_str());
    }
    const bool tty = !options.json && isatty(STDOUT_FILENO);
    const auto commands =
        VaxoRunUpdate(txRows, rxRows, &tx, &rx, dryRun, [&](const tUpdateCommand& c) {
            // JSON output is one document, so the commands are written from the returned list once
            // the update is over.
            if (options.json) return;
            // Each command as it ends, so a long apply shows its progress.
            std::printf("%s %s %-5s %-32s %s\n", c.tx ? "tx" : "rx", c.mac.c_str(),
                        VaxoUpdateFieldName(c.field), c.value.c_str(),
                        c.result == 1   ? "(dry run)"
                        : c.result == 0 ? "ok"
                                        : ("FAILED: " + Cause()).c_str());
            // A terminal gets every line at once; a pipe or file can wait for the buffer to fill.
            if (tty) std::fflush(stdout);
        });
    // VaxoGetDeviceArray filled these arrays, and they are released only after the update has
    // finished with them. `missing` stays usable because it points at the mode's rows, not at
    // devices.
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);

    int failed = 0;
    // Only negative results are failures: a dry run gives 1 and a command that worked gives 0. The
    // "ok" key below follows the same rule, so it is true for a dry run.
    for (const auto& c : commands) failed += c.result < 0;
    if (options.json) {
        JsonWriter json;
        json.beginObject().key("commands").beginArray();
        for (const auto& c : commands) {
            json.beginObject()
                .field("kind", c.tx ? "tx" : "rx")
                .field("mac", c.mac)
                .field("field", VaxoUpdateFieldName(c.field))
                .field("value", c.value)
                .field("ok", c.result >= 0)
                .endObject();
        }
        json.endArray().key("missing").beginArray();
        for (const auto& m : missing) {
            json.beginObject()
                .field("kind", m.kind)
                .field("row", static_cast<int>(m.row))
                .field("mac", m.cells->mac)
                .field("name", m.cells->name)
                .endObject();
        }
        Print(json.endArray().endObject().text() + "\n");
    } else if (noneAnswered) {
        // This comes before the test for no commands, because "nothing differs" would be
        // misleading when no device was compared.
        Print("none of the devices of \"" + name + "\" answered the scan: nothing compared\n");
    } else if (commands.empty()) {
        Print(rowCount == 0
                  ? "\"" + name + "\" holds no devices\n"
                  : "nothing differs from \"" + name + "\"" +
                        (missing.empty() ? std::string() : " on the devices that answered") + "\n");
    } else {
        std::printf("%zu command%s, %d failed\n", commands.size(), commands.size() == 1 ? "" : "s",
                    failed);
    }
    // Some missing devices alone do not fail the command; they are only reported. A failed command
    // does, and so does a scan that none of the mode's devices answered.
    return failed || noneAnswered ? kDeviceFailed : kOk;
}

// --- setup by IP ---

// The fields of a settings record whose getters failed, in reading order, by record field name
// ("ipSetup" for the address block).
using Unread = std::vector<std::string>;

bool Contains(const Unread& unread, const std::string& name) {
    return std::find(unread.begin(), unread.end(), name) != unread.end();
}

// Records each failed getter's fields; a step may name several, separated by commas.
SetupStepObserver CollectUnread(Unread& unread) {
    // The observer keeps a reference to `unread`, so that list must live until the read that calls
    // the observer has returned.
    return [&unread](const tSetupStep& step) {
        if (step.result == 0) return;
        std::string fields = step.field;
        // Splits at commas: "a,b" gives "a" from 0 to 1, then "b" from 2. On the last name `comma`
        // is npos, so the length is larger than what is left and substr takes the rest.
        for (size_t from = 0;;) {
            const size_t comma = fields.find(',', from);
            unread.push_back(fields.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    };
}

// One line of a settings record: its name, its value as text, whether it was read.
struct Field {
    std::string name;
    std::string value;
    bool read = true;
};
using Fields = std::vector<Field>;

// Name, value pairs in field order; a field in `unread` is marked as not read.
Fields MarkUnread(std::vector<std::pair<std::string, std::string>> pairs, const Unread& unread) {
    // The order of the pairs is kept, since FieldsJson depends on it.
    Fields fields;
    for (auto& [name, value] : pairs) {
        // The address, netmask and gateway come from one getter, recorded as "ipSetup". If that
        // name is in `unread`, all three are marked as not read.
        const bool inBlock = name == "ip" || name == "netmask" || name == "gateway";
        fields.push_back({name, std::move(value), !Contains(unread, inBlock ? "ipSetup" : name)});
    }
    return fields;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The fields both kinds begin with, in reading order.
template <class Info>
Pairs CommonPairs(const Info& s) {
    // The names serve as output labels and are also compared with the field names the getters
    // report. One that did not match would leave a failed field marked as read.
    return {{"deviceName", VaxoDeviceNameText(s.deviceName)},
            {"dhcpMode", std::to_string(s.dhcpMode)},
            {"streamingMode", std::to_string(s.streamingMode)},
            {"ip", VaxoIpText(s.ipSetup)},
            {"netmask", VaxoIpText(s.ipSetup + 4)},
            {"gateway", VaxoIpText(s.ipSetup + 8)},
            {"uartBaudrate", std::to_string(s.uartBaudrate)}};
}

Fields TxFields(const tTxSetupInfo& s, const Unread& unread) {
    // The common fields come first and the transmitter's own are added after them, so both kinds
    // begin their output alike.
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
void FieldsJson(JsonWriter& json, const Fields& fields) {
    // Every field missing from this set, apart from the address block, is converted with stoll. A
    // new text field has to be added here: a value such as "Lobby" would otherwise throw and end
    // the command.
    static const std::set<std::string> kTexts = {"deviceName",
                                                 "macAddress",
                                                 "txIpAddress",
                                                 "txFirmwareVersion",
                                                 "encoderFirmwareVersion",
                                                 "rxFirmwareVersion"};
    for (const Field& f : fields) {
        const bool inBlock = f.name == "ip" || f.name == "netmask" || f.name == "gateway";
        // The block's three fields must come in a row as ip, netmask, gateway: the first opens the
        // nested object and the last closes it.
        if (f.name == "ip") {
            json.key("ipSetup");
            if (f.read) json.beginObject();
        }
        // An unread block becomes a single null, written at "ip". The other two write nothing, so
        // the gateway line that closes the object is not reached for an object that was never
        // opened.
        if (inBlock && !f.read) {
            if (f.name == "ip") json.null();  // the block was read as one
            continue;
        }
        json.key(f.name);
        if (!f.read) {
            json.null();
        } else if (inBlock || kTexts.count(f.name)) {
            json.value(f.value);
        } else {
            // The value was made by std::to_string, so it turns back into the same number and
            // appears in the JSON without quotes.
            json.value(static_cast<long long>(std::stoll(f.value)));
        }
        if (f.name == "gateway") json.endObject();
    }
}

void PrintFields(const Fields& fields) {
    for (const Field& f : fields) {
        char line[128];
        std::snprintf(line, sizeof line, "%-24s %s\n", (f.name + ":").c_str(),
                      f.read ? f.value.c_str() : "\xE2\x80\x94");  // an em dash
        Print(line);
    }
}

// Shows whatever could be read. A failed getter does not stop the output, but its field is shown
// as missing, its name goes to standard error and the status becomes kDeviceFailed.
int CmdSettings(const Options& options, const std::string& ipText, const std::string& kind) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    Unread unread;
    Fields fields;
    if (IsTx(kind)) {
        tTxSetupInfo s{};
        // The return value is not needed: the observer notes each failed step, and an empty
        // `unread` means that everything was read. The record starts zeroed, so a field that was
        // not read still has a defined value to format.
        VaxoReadTxSetup(ip, &s, CollectUnread(unread));
        fields = TxFields(s, unread);
    } else {
        tRxSetupInfo s{};
        VaxoReadRxSetup(ip, &s, CollectUnread(unread));
        fields = RxFields(s, unread);
    }
    if (options.json) {
        JsonWriter json;
        json.beginObject();
        FieldsJson(json, fields);
        json.key("failed").beginArray();
        // These are the getters' names, so a failed address block is listed once as "ipSetup".
        for (const auto& name : unread) json.value(name);
        Print(json.endArray().endObject().text() + "\n");
    } else {
        PrintFields(fields);
    }
    if (!unread.empty()) {
        std::string list;
        for (const auto& name : unread) list += (list.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "vaxoctl: not read from %s: %s\n", VaxoIpText(ip).c_str(),
                     list.c_str());
    }
    return unread.empty() ? kOk : kDeviceFailed;
}

// KEY=VALUE pairs applied to a settings record; anything unknown or out of range is bad input.
class Assignments {
  public:
    explicit Assignments(const std::vector<std::string>& pairs) {
        for (const auto& pair : pairs) {
            // The split is at the first equals sign, so "deviceName=A=B" sets the name "A=B". An
            // empty key is refused here, while an empty value is left for the field's own check.
            const auto eq = pair.find('=');
            if (eq == std::string::npos || eq == 0)
                Fail(kBadInput, "expected KEY=VALUE, not \"" + pair + "\"");
            // If a key is given twice, the later value replaces the earlier one.
            values_[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        if (values_.empty()) Fail(kBadInput, "nothing to set: give KEY=VALUE pairs");
    }
    template <class T>
    void Number(const char* key, T& field, long low, long high) {
        // A key that was not given leaves the field as it was, which is how unmentioned settings
        // keep the device's value. The range passed in must fit the field's type, because the cast
        // does not check it.
        if (auto v = Take(key)) field = static_cast<T>(ParseNumberOrFail(key, *v, low, high));
    }
    void Flag(const char* key, int32_t& field) {
        // Accepts "on" and "off" as well as 1 and 0; any other text gets the number parser's
        // message.
        if (auto v = Take(key))
            field = *v == "on"    ? 1
                    : *v == "off" ? 0
                                  : static_cast<int32_t>(ParseNumberOrFail(key, *v, 0, 1));
    }
    void Baud(const char* key, int32_t& field) {
        if (auto v = Take(key)) {
            static const long kRates[] = {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};
            // 200000 is already refused here as out of range, while 14400 passes this test and is
            // refused by the list below.
            const long rate = ParseNumberOrFail(key, *v, 0, 115200);
            if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
                Fail(kBadInput,
                     std::string(key) +
                         " must be one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400");
            field = static_cast<int32_t>(rate);
        }
    }
    void Name(const char* key, uint8_t field[32]) {
        if (auto v = Take(key)) {
            // The check limits the name to the 32 bytes of the field before it is converted.
            CheckDeviceName(*v);
            VaxoDeviceNameBytes(*v, field);
        }
    }
    void Mac(const char* key, uint8_t field[6]) {
        if (auto v = Take(key)) ParseMacOrFail(*v, field);
    }
    void Block(uint8_t block[12]) {
        const char* keys[3] = {"ip", "netmask", "gateway"};
        // The index gives the place in the block: 0 is the address at byte 0, 1 the netmask at 4
        // and 2 the gateway at 8.
        for (int i = 0; i < 3; ++i)
            if (auto v = Take(keys[i])) ParseIpOrFail(keys[i], *v, block + 4 * i);
    }
    // Call this last. Each setter removes its key when it finds it, so whatever is left was not
    // recognised; called too early, it would reject valid keys. The first leftover in alphabetical
    // order is reported.
    void CheckAllUsed(const std::string& known) const {
        if (!values_.empty())
            Fail(kBadInput,
                 "unknown setting \"" + values_.begin()->first + "\"; settable: " + known);
    }

  private:
    // Hands out a value once: the text goes to `taken_`, the key is erased, and a second request
    // for it returns null. The pointer stays valid because a list does not move its elements as it
    // grows.
    const std::string* Take(const char* key) {
        auto it = values_.find(key);
        if (it == values_.end()) return nullptr;
        taken_.push_back(it->second);
        values_.erase(it);
        return &taken_.back();
    }
    std::map<std::string, std::string> values_;
    std::list<std::string> taken_;  // stable addresses for the values handed out
};

// The settable fields of each kind, named as in the settings records.
void AssignTx(Assignments& a, tTxSetupInfo& s) {
    a.Name("deviceName", s.deviceName);
    a.Flag("dhcpMode", s.dhcpMode);
    a.Number("streamingMode", s.streamingMode, 0, 1);
    a.Block(s.ipSetup);
    a.Baud("uartBaudrate", s.uartBaudrate);
    a.Number("fHdBitrate", s.fHdBitrate, 0, 65535);
    a.Number("hdBitrate", s.hdBitrate, 0, 65535);
    a.Number("sdBitrate", s.sdBitrate, 0, 65535);
    a.Number("streamOutputPath", s.streamOutputPath, 0, 3);
    a.Number("fullHdDownscale", s.fullHdDownscale, 0, 2);
    // The lowest value here is 1, unlike fullHdDownscale above, which may be 0.
    a.Number("hdDownscale", s.hdDownscale, 1, 2);
    a.Number("groupId", s.groupId, 0, 65535);
    a.Mac("macAddress", s.macAddress);
    a.CheckAllUsed(
        "deviceName dhcpMode streamingMode ip netmask gateway uartBaudrate fHdBitrate hdBitrate "
        "sdBitrate "
        "streamOutputPath fullHdDownscale hdDownscale groupId macAddress");
}

// Differs from AssignTx in its own fields only: a receiver has screenMode and osdMode where a
// transmitter has bitrates, an output path and downscaling.
void AssignRx(Assignments& a, tRxSetupInfo& s) {
    a.Name("deviceName", s.deviceName);
    a.Flag("dhcpMode", s.dhcpMode);
    a.Number("streamingMode", s.streamingMode, 0, 1);
    a.Block(s.ipSetup);
    a.Baud("uartBaudrate", s.uartBaudrate);
    a.Number("screenMode", s.screenMode, 0, 1);
    a.Number("groupId", s.groupId, 0, 65535);
    a.Number("osdMode", s.osdMode, 0, 2);
    a.Mac("macAddress", s.macAddress);
    a.CheckAllUsed(
        "deviceName dhcpMode streamingMode ip netmask gateway uartBaudrate screenMode groupId "
        "osdMode macAddress");
}

// Reads the current settings, applies the assignments and sends what differs. Every value is
// checked before anything is read or sent.
template <class Info>
int UpdateSetup(const Options& options, const uint8_t ip[4], const std::vector<std::string>& pairs,
                void (*assign)(Assignments&, Info&),
                int (*read)(const uint8_t*, Info*, const SetupStepObserver&),
                int (*update)(const uint8_t*, const Info&, const Info&, int*,
                              const SetupStepObserver&),
                int* sent) {
    {
        // A rehearsal on an empty record: a bad or unknown setting throws here, before the network
        // is started. The block ends the lifetime of both objects, as neither is used again.
        Assignments check(pairs);
        Info probe{};
        assign(check, probe);
    }
    StartNetwork(options);
    Info current{};
    // The update works on the difference between two complete records, so a partial read is not
    // good enough to go on with.
    if (read(ip, &current, {}) != 0)
        Fail(kDeviceFailed, "the device did not report all its settings: " + Cause());
    // Starting from a copy means that only the assigned fields can differ. With groupId=5 on a
    // device already in group 5, the two records are equal in that field.
    Info wanted = current;
    // The pairs are parsed again because the rehearsal used up its own set of values.
    Assignments set(pairs);
    assign(set, wanted);
    return update(ip, current, wanted, sent, [](const tSetupStep& step) {
        // Failed steps go to standard error, so the JSON result on standard output is not
        // disturbed.
        if (step.result < 0)
            std::fprintf(stderr, "vaxoctl: %s (%s) failed: %s\n", step.function, step.field,
                         Cause().c_str());
    });
}

int CmdSet(const Options& options, const std::string& ipText, const std::string& kind,
           const std::vector<std::string>& pairs) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    int sent = 0;
    // The kind selects the record type, and with it the matching assign, read and update
    // functions.
    const int result = IsTx(kind)
                           ? UpdateSetup<tTxSetupInfo>(options, ip, pairs, AssignTx,
                                                       VaxoReadTxSetup, VaxoUpdateTxSetup, &sent)
                           : UpdateSetup<tRxSetupInfo>(options, ip, pairs, AssignRx,
                                                       VaxoReadRxSetup, VaxoUpdateRxSetup, &sent);
    if (options.json) {
        JsonWriter json;
        Print(json.beginObject().field("sent", sent).field("ok", result == 0).endObject().text() +
              "\n");
    } else {
        // Chooses the singular for one: "1 setting sent", but "3 settings sent".
        Print(sent == 0 ? std::string("nothing to change\n")
                        : std::to_string(sent) + " setting" + (sent == 1 ? "" : "s") + " sent" +
                              (result == 0 ? "\n" : ", the last one refused: stopped there\n"));
    }
    return result == 0 ? kOk : kDeviceFailed;
}

int CmdStatus(const Options& options, const std::string& ipText, const std::string& kind) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    const bool tx = IsTx(kind);
    int link = 0, lock = 0, hdcp = 0;
    uint8_t txIp[4] = {};
    int failures = 0;
    // Each comparison adds 1 for a failed query. The remaining queries are still made, and one
    // failure is enough to end the command without showing a partial status.
    failures += (tx ? VaxoTxGetLinkStatus(ip, &link) : VaxoRxGetLinkStatus(ip, &link)) != 0;
    failures +=
        (tx ? VaxoTxGetVideoLockStatus(ip, &lock) : VaxoRxGetVideoLockStatus(ip, &lock)) != 0;
    failures += (tx ? VaxoTxGetHdcpStatus(ip, &hdcp) : VaxoRxGetHdcpStatus(ip, &hdcp)) != 0;
    // Only a receiver is asked which transmitter it shows; for a transmitter the address is
    // neither read nor printed.
    if (!tx) failures += VaxoRxGetTxIpAddress(ip, txIp) != 0;
    if (failures)
        Fail(kDeviceFailed,
             "the device " + VaxoIpText(ip) + " did not report its status: " + Cause());
    if (options.json) {
        JsonWriter json;
        json.beginObject().field("link", link).field("videoLock", lock).field("hdcp", hdcp);
        if (!tx) json.field("txIpAddress", VaxoIpText(txIp));
        Print(json.endObject().text() + "\n");
    } else {
        Print(std::string("Lan Status: ") + (link ? "Link Up" : "Link Down") +
              "\nVideo Lock: " + (lock ? "Lock" : "Unlock") + "\nHDCP: " + (hdcp ? "On" : "Off") +
              "\n" + (tx ? "" : "Tx Device IP: " + VaxoIpText(txIp) + "\n"));
    }
    return kOk;
}

// Shared by reboot and factory-reset: the caller passes one function for each kind, and just the
// matching one is called.
int CmdOne(const Options& options, const std::string& ipText, const std::string& kind,
           const std::string& what, int (*tx)(const uint8_t*), int (*rx)(const uint8_t*)) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    return Report(options, IsTx(kind) ? tx(ip) : rx(ip), what + " " + VaxoIpText(ip));
}

// --- firmware ---

std::atomic<tUpgradeProgress*> g_upgrade{nullptr};

extern "C" void OnInterrupt(int) {
    // Does no more than set a flag, as very little is allowed inside a signal handler. The pointer
    // is loaded once, so the value tested is also the value used.
    if (tUpgradeProgress* progress = g_upgrade.load()) progress->stopRequested = 1;
}

// A firmware image held whole in memory.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// The whole image, refused before anything is sent unless the upload can carry it.
Image ReadImage(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by Fail.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } const closer{fd};
    struct stat info {};
    // Asks about the open descriptor instead of the path, so the checks apply to the very file
    // that is read below.
    if (fstat(fd, &info) != 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
    // Opening a folder for reading succeeds on POSIX systems, so it has to be recognised here.
    if (S_ISDIR(info.st_mode)) Fail(kBadInput, "cannot upload " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) Fail(kBadInput, "cannot upload " + path + ": not a regular file");
    // CmdUpgrade also depends on this: it divides by the size to work out the percentage.
    if (info.st_size == 0) Fail(kBadInput, "cannot upload " + path + ": the file is empty");
    // The chunk header carries the size and offsets as signed 32-bit values.
    if (info.st_size > INT32_MAX)
        Fail(kBadInput, "cannot upload " + path + ": it has " + std::to_string(info.st_size) +
                            " bytes; a firmware image has at most " + std::to_string(INT32_MAX));
    const auto size = static_cast<size_t>(info.st_size);
    // Left uninitialised: the read fills it, and zeroing 2 GiB first would double the work.
    Image image{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
    size_t got = 0;
    while (got < size) {
        // One request for all of it; the kernel may hand it over in parts.
        const ssize_t n = read(fd, image.bytes.get() + got, size - got);
        // A signal interrupted the call before it read anything, so the same request is made
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
        // The end of the file came early; the loop stops here and the size comparison below
        // reports it. A file that grew meanwhile is read only up to the size found at the start.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != size)
        Fail(kBadInput, path + " shrank while it was read (" + std::to_string(got) + " of " +
                            std::to_string(size) + " bytes)");
    return image;
}

// Where an upgrade stood when its time ran out.
struct Timeout {
    // Set by the monitor thread after the two values below, which are a snapshot from the moment
    // the time ran out.
    std::atomic<bool> passed{false};
    int32_t state = 0;
    int32_t accepted = 0;

    std::string Text(size_t size, int seconds) const {
        // Bytes still missing mean the upload itself was cut short: 4096 of 10000 gives "with 4096
        // of 10000 bytes sent". Otherwise the image had gone out in full and the device was still
        // working on it.
        if (static_cast<size_t>(accepted) < size)
            return "the upload stopped after " + std::to_string(seconds) + " s with " +
                   std::to_string(accepted) + " of " + std::to_string(size) + " bytes sent";
        return "the device was still upgrading (state " + std::to_string(state) + ") after " +
               std::to_string(seconds) + " s";
    }
};

int CmdUpgrade(const Options& options, const std::string& ipText, const std::string& path,
               const std::string& image, int timeoutS) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    // The image is read and checked before the network starts, so an unusable file cannot leave an
    // upload half done.
    const Image firmware = ReadImage(path);
    StartNetwork(options);

    tUpgradeProgress progress;
    // Published before the handlers are installed, so the first Ctrl+C they catch already finds
    // the upgrade.
    g_upgrade = &progress;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    Timeout timeout;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    const bool tty = isatty(STDERR_FILENO) != 0;
    // The clock starts after the image has been read and the network started, so the limit covers
    // the upgrade alone. A steady clock is not affected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    // The upgrade call occupies the main thread until it ends, so progress and the time limit are
    // watched from a second one.
    std::thread monitor([&] {
        // Redraws the progress line (a terminal only) and stops the upgrade when its time is up.
        int dots = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            const int state = progress.state;
            const int position = progress.position;
            // Testing `passed` first makes the stop request happen once, although the loop goes on
            // until the upgrade has ended.
            if (!timeout.passed && std::chrono::steady_clock::now() >= deadline) {
                // Taken before the stop is requested, because stopping would change the state that
                // the message reports.
                timeout.state = state;
                timeout.accepted = progress.accepted;
                timeout.passed = true;
                VaxoRequestUpgradeStop(&progress);
            }
            if (tty) {
                // Multiplying as double avoids overflow: 100 times a position near 2 GiB does not
                // fit in an int. At 50 percent the bar gets 50 * 40 / 100 = 20 marks out of 40.
                const int percent =
                    static_cast<int>(100.0 * position / static_cast<double>(firmware.size));
                if (state == VAXO_UPGRADE_UPLOADING) {
                    std::fprintf(stderr, "\r[%-40s] %3d%%  Uploading - (%d Byte)   ",
                                 std::string(static_cast<size_t>(percent) * 40 / 100, '#').c_str(),
                                 percent, position);
                } else if (state == VAXO_UPGRADE_UPGRADING) {
                    // The dots run from 1 to 5, then 0, and start over. The padding to 70 columns
                    // wipes out the longer upload line and any dots left from the last redraw.
                    dots = (dots + 1) % 6;
                    std::fprintf(
                        stderr, "\r%-70s",
                        ("Upgrading" + std::string(static_cast<size_t>(dots), '.')).c_str());
                }
                std::fflush(stderr);
            }
            // Releases the mutex while it waits and wakes early when the upgrade ends. Otherwise
            // it looks again after 200 ms, so a timeout may be noticed that much late. A wake-up
            // without cause just redraws the line.
            wake.wait_for(lock, std::chrono::milliseconds(200));
        }
        // Blanks the progress line and returns to its start, so the final message does not land on
        // top of it.
        if (tty) std::fprintf(stderr, "\r%-70s\r", "");
    });
    // ReadImage refuses anything above INT32_MAX, so the size fits.
    const auto size = static_cast<int32_t>(firmware.size);
    if (image == "rx") {
        VaxoRxUpgradeFirmware(ip, firmware.bytes.get(), size, &progress);
    } else {
        // A transmitter takes two images: 1 selects its own firmware and 2 the encoder's.
        VaxoTxUpgradeFirmware(ip, image == "tx" ? 1 : 2, firmware.bytes.get(), size, &progress);
    }
    {
        // Setting the flag under the mutex closes a gap: the monitor cannot test `done`, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    // After the join no other thread writes to `timeout`, so it can be read below without the
    // mutex.
    monitor.join();
    // The handlers stay installed, but with a null pointer they do nothing, so a late Ctrl+C
    // cannot reach `progress` after this function returns.
    g_upgrade = nullptr;

    const int state = progress.state;
    // A device that ended just as the time ran out keeps its own outcome.
    const bool timedOut = timeout.passed && state == VAXO_UPGRADE_STOPPED;
    // May be null for a state without a text; the message then shows the state's number.
    const char* text = VaxoUpgradeStateText(state);
    const std::string message = timedOut ? "Timed out: " + timeout.Text(firmware.size, timeoutS)
                                : text   ? text
                                         : "Upgrade ended in state " + std::to_string(state);
    if (options.json) {
        JsonWriter json;
        json.beginObject()
            .field("state", state)
            .field("text", message)
            .field("ok", state == VAXO_UPGRADE_SUCCESS);
        // The key appears only when it is true, so a script should treat its absence as false.
        if (timedOut) json.field("timedOut", true);
        Print(json.endObject().text() + "\n");
    } else {
        Print(message + "\n");
    }
    return state == VAXO_UPGRADE_SUCCESS ? kOk : kDeviceFailed;
}

// The command line parsed and run; main() adds the last catch around it.
int Main(int argc, char** argv) {
    CLI::App app{
        "vaxoctl: find, route, rename and set up the devices of a video matrix from the command "
        "line."};
    app.require_subcommand(1);
    // Lets the shared options follow a subcommand, as in "vaxoctl scan --json". Subcommands
    // inherit the setting when they are added, so it has to be made before them.
    app.fallthrough();
    Options options;
    app.add_option(
        "--host", options.host,
        "Host address and prefix, e.g. 192.168.1.10/24 (default: the wired Ethernet adapter)");
    app.add_flag("--json", options.json, "Print one JSON document on standard output");
    app.add_flag("--trace", options.trace, "Write the diagnostic trace on standard error");
    app.add_option("--mode-file", options.modeFile,
                   "The mode file (default: " + ZD_Xml_Parse::DefaultPath() + ")");

    // The callbacks below only store the chosen command here. It runs after parsing, once the
    // trace sink is set and inside the try block that turns failures into a status.
    std::function<int()> run;
    auto seconds = std::make_shared<int>(3);
    auto addSeconds = [&](CLI::App* cmd, int fallback) {
        *seconds = fallback;
        cmd->add_option("--seconds", *seconds, "Scan time in seconds (0 counts as 1)")
            ->check(CLI::Range(0, 3600));
    };
    // The subcommands share these holders, which works because one command runs per call. `text`
    // is a name for set-name, a number for set-group and an address for settings.
    auto mac = std::make_shared<std::string>();
    auto text = std::make_shared<std::string>();
    auto text2 = std::make_shared<std::string>();
    auto kind = std::make_shared<std::string>();
    auto pairs = std::make_shared<std::vector<std::string>>();
    auto ipChange = std::make_shared<IpChange>();
    auto dryRun = std::make_shared<bool>(false);
    const auto kinds = CLI::IsMember({"tx", "rx"});
    // Builds the store when a command asks for it, since --mode-file has no value until the
    // command line has been parsed.
    auto store = [&] {
        return options.modeFile.empty() ? ZD_Xml_Parse() : ZD_Xml_Parse(options.modeFile);
    };

    auto* scan = app.add_subcommand("scan", "Find the devices (as Start Scan does) and list them");
    addSeconds(scan, 3);
    scan->callback([&] { run = [&] { return CmdScan(options, *seconds); }; });

    auto* setName = app.add_subcommand("set-name", "Rename a device by MAC");
    setName->add_option("MAC", *mac)->required();
    setName->add_option("NAME", *text)->required();
    setName->callback([&] { run = [&] { return CmdSetName(options, *mac, *text); }; });

    auto* setGroup = app.add_subcommand("set-group", "Set a device's group by MAC");
    setGroup->add_option("MAC", *mac)->required();
    setGroup->add_option("N", *text)->required();
    setGroup->callback([&] { run = [&] { return CmdSetGroup(options, *mac, *text); }; });

    auto* setId = app.add_subcommand("set-id", "Set a device's ID by MAC");
    setId->add_option("MAC", *mac)->required();
    setId->add_option("N", *text)->required();
    setId->callback([&] { run = [&] { return CmdSetId(options, *mac, *text); }; });

    auto* route =
        app.add_subcommand("route", "Show transmitter TX on receiver RX (MACs or exact names)");
    // The receiver comes first on the command line, so `text` is the receiver and `text2` the
    // transmitter, in the order CmdRoute expects.
    route->add_option("RX", *text)->required();
    route->add_option("TX", *text2)->required();
    addSeconds(route, 1);
    route->callback([&] { run = [&] { return CmdRoute(options, *text, *text2, *seconds); }; });

    auto* ip = app.add_subcommand("ip", "Read or change a device's network settings by MAC");
    ip->add_option("MAC", *mac)->required();
    ip->add_option("--ip", ipChange->ip, "New address");
    ip->add_option("--netmask", ipChange->netmask, "New netmask");
    ip->add_option("--gateway", ipChange->gateway, "New gateway");
    // Limiting the words here lets CmdIp treat everything but "on" as off.
    ip->add_option("--dhcp", ipChange->dhcp, "on or off")->check(CLI::IsMember({"on", "off"}));
    ip->callback([&] { run = [&] { return CmdIp(options, *mac, *ipChange); }; });

    auto* modes = app.add_subcommand("modes", "Stored routings (modes)");
    // "modes" alone does nothing, so one of its own subcommands is required as well.
    modes->require_subcommand(1);
    modes->add_subcommand("list", "List the stored modes")->callback([&] {
        run = [&] { return CmdModesList(options, store()); };
    });
    auto* show = modes->add_subcommand("show", "Show one stored mode");
    show->add_option("NAME", *text)->required();
    show->callback([&] { run = [&] { return CmdModesShow(options, store(), *text); }; });
    auto* del = modes->add_subcommand("delete", "Delete one stored mode");
    del->add_option("NAME", *text)->required();
    del->callback([&] { run = [&] { return CmdModesDelete(options, store(), *text); }; });
    auto* save = modes->add_subcommand("save", "Scan and store the matrix as a mode");
    save->add_option("NAME", *text)->required();
    addSeconds(save, 3);
    auto allowEmpty = std::make_shared<bool>(false);
    save->add_flag("--allow-empty", *allowEmpty,
                   "Overwrite a stored mode even when no device answered the scan");
    save->callback([&] {
        run = [&] { return CmdModesSave(options, store(), *text, *seconds, *allowEmpty); };
    });
    auto* apply = modes->add_subcommand("apply", "Scan and send what differs from a stored mode");
    apply->add_option("NAME", *text)->required();
    addSeconds(apply, 3);
    apply->add_flag("--dry-run", *dryRun, "List the commands without sending them");
    apply->callback(
        [&] { run = [&] { return CmdModesApply(options, store(), *text, *seconds, *dryRun); }; });

    auto* settings = app.add_subcommand("settings", "Read every setting of a device by IP");
    settings->add_option("IP", *text)->required();
    settings->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    settings->callback([&] { run = [&] { return CmdSettings(options, *text, *kind); }; });

    auto* set = app.add_subcommand("set", "Change settings of a device by IP (KEY=VALUE...)");
    set->add_option("IP", *text)->required();
    set->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    // A list, so any number of pairs can follow the address; their form is checked later by
    // Assignments.
    set->add_option("KEY=VALUE", *pairs)->required();
    set->callback([&] { run = [&] { return CmdSet(options, *text, *kind, *pairs); }; });

    auto* status =
        app.add_subcommand("status", "Link, video lock, HDCP (and the transmitter shown) by IP");
    status->add_option("IP", *text)->required();
    status->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    status->callback([&] { run = [&] { return CmdStatus(options, *text, *kind); }; });

    auto* reboot = app.add_subcommand("reboot", "Reboot a device by IP");
    reboot->add_option("IP", *text)->required();
    reboot->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    reboot->callback([&] {
        run = [&] {
            // Both functions take the address only, which is the form CmdOne can call.
            return CmdOne(options, *text, *kind, "reboot", VaxoTxRebootByIp, VaxoRxRebootByIp);
        };
    });

    auto* reset = app.add_subcommand("factory-reset", "Restore a device's factory settings by IP");
    reset->add_option("IP", *text)->required();
    reset->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    reset->callback([&] {
        run = [&] {
            return CmdOne(options, *text, *kind, "factory-reset", VaxoTxFactoryResetByIp,
                          VaxoRxFactoryResetByIp);
        };
    });

    auto* upgrade = app.add_subcommand("upgrade", "Upload a firmware image to a device by IP");
    upgrade->add_option("IP", *text)->required();
    upgrade->add_option("FILE", *text2)->required();
    // Uses the same holder as --kind but allows a third word, so CmdUpgrade compares the text
    // itself and does not go through IsTx.
    upgrade->add_option("--image", *kind, "rx, tx or encoder")
        ->required()
        ->check(CLI::IsMember({"rx", "tx", "encoder"}));
    auto timeout = std::make_shared<int>(600);
    upgrade
        ->add_option("--timeout", *timeout,
                     "Give up after this many seconds, stopping the upload (default 600)")
        ->check(CLI::Range(1, 7 * 24 * 3600));
    upgrade->callback(
        [&] { run = [&] { return CmdUpgrade(options, *text, *text2, *kind, *timeout); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Asking for help arrives as an exception derived from ParseError, so it must be caught
        // before that type. Here the library prints the help and supplies the status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Printed here instead of by the library, so that parse errors look like the program's
        // other messages and end with kBadInput.
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        return kBadInput;
    }
    // Installed before the command runs, so that the trace includes the start of the network.
    VaxoSetTraceSink(options.trace ? StderrSink : VaxoTraceDiscard, nullptr);
    int status_ = kBadInput;
    // Whatever goes wrong ends with a reason and a status, never an abort.
    try {
        status_ = run ? run() : kBadInput;
    } catch (const Failure& failure) {
        // Failure does not derive from std::exception, so it needs its own handler to keep its
        // status and reason.
        std::fprintf(stderr, "vaxoctl: %s\n", failure.reason.c_str());
        status_ = failure.exit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        status_ = kDeviceFailed;
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
        status_ = kDeviceFailed;
    }
    // Reached after success and after every failure caught above, also by commands such as "modes
    // list" that never started the network.
    VaxoNetClose();
    return status_;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Main guards the command itself; this outer try covers what lies outside that, such as an
        // exception while the options are being set up.
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
    }
    return kDeviceFailed;
}
