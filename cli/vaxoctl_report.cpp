// report: the as-built document of a site (devices, routing, stored modes), as Markdown on
// standard output, one printable HTML file, or one JSON document.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "cli/vaxoctl_common.h"
#include "cli/vaxoctl_progress.h"
#include "common/vaxo_json.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_site_check.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_mode_store.h"

namespace vaxoctl {

namespace {

const char* const kNotRead = "not read";

// What was read of one device by IP, beyond its discovery record.
struct DeviceReadings {
    bool tx = false;
    // Points into the scan's lists, so the ScanResult must outlive the readings and its vectors
    // must not change meanwhile.
    const tDeviceInfo* info = nullptr;
    std::string notRead;  // why nothing was read; empty when the device answered
    tFirmwareVersions versions;
    bool blockRead = false;
    uint8_t block[12] = {};  // address, mask, gateway
    // `dhcp` has a meaning only when this is true; a mode of 1 is then shown as on.
    bool dhcpRead = false;
    int dhcp = 0;
};

// The mask, gateway and DHCP mode that discovery does not carry, and the firmware versions.
// A device that does not give its versions is not asked again, so each silent device costs
// one timeout; one outside the host's subnet, or sharing its address, is not asked at all.
void ReadByIp(DeviceReadings& r, const std::string& skip) {
    if (!skip.empty()) {
        r.notRead = skip;
        return;
    }
    const uint8_t* ip = r.info->deviceIp;
    r.versions = VaxoReadFirmwareVersions(ip, r.tx);
    if (!r.versions.read) {
        r.notRead = Cause();
        return;
    }
    // These two reads fail on their own without setting notRead: a device that gave its versions
    // counts as answered, and only the netmask and gateway, or the DHCP cell, say "not read".
    r.blockRead = VaxoReadNetworkBlock(ip, r.tx, r.block) == 0;
    r.dhcpRead = VaxoReadDhcpMode(ip, r.tx, &r.dhcp) == 0;
}

// Lists the transmitters first and then the receivers, works out which of them not to ask, and
// reads the rest one after another. The result has one entry for each scanned device, asked or
// not, so the report leaves none out.
std::vector<DeviceReadings> ReadDevices(const Options& options, const ScanResult& found,
                                        const uint8_t hostIp[4], const uint8_t hostMask[4]) {
    std::vector<DeviceReadings> all;
    for (const auto* list : {&found.tx, &found.rx}) {
        for (const auto& d : *list) {
            all.emplace_back();
            // Which list is being walked decides the kind; it later picks how the device is asked
            // and whether it has an encoder version.
            all.back().tx = list == &found.tx;
            all.back().info = &d;
        }
    }
    // The devices the check finds unreachable by IP, or not by IP alone, are not asked.
    std::unordered_map<const tDeviceInfo*, std::string> skip;
    // Reasons are keyed by the address of the device record, not by MAC or IP. The lookup below
    // finds them because r.info points into the same `found` lists that are checked here.
    for (const tSiteFinding& f : VaxoCheckSite(found.tx, found.rx, hostIp, hostMask)) {
        for (const tSiteDevice& d : f.devices) {
            // Assignment replaces an earlier reason while emplace keeps it, so a device with both
            // findings is shown as outside the subnet, whichever finding comes first.
            if (f.check == "outside-subnet")
                skip[d.info] = "outside this computer's subnet";
            else if (f.check == "same-ip")
                skip.emplace(d.info, "its address is shared with another device");
        }
    }
    Progress progress(options, "Reading devices", static_cast<int>(all.size()));
    int silent = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        DeviceReadings& r = all[i];
        // Drawn before the read, so the bar counts the devices already dealt with while the name
        // is that of the one now being waited for. With 2 silent so far, the detail starts "2 not
        // answering; ".
        progress.update(static_cast<int>(i),
                        (silent ? std::to_string(silent) + " not answering; " : std::string()) +
                            VaxoDeviceNameText(r.info->deviceName));
        const auto skipped = skip.find(r.info);
        ReadByIp(r, skipped == skip.end() ? std::string() : skipped->second);
        // Adds 1 only for a device that was asked and gave nothing. Skipped ones also have a
        // notRead reason, but they are left out of the count in the closing message.
        silent += skipped == skip.end() && !r.notRead.empty();
    }
    progress.update(static_cast<int>(all.size()));
    // The bar has to be cleared before the message below, which goes to standard error too and
    // would otherwise start on the bar's line.
    progress.finish();
    if (silent > 0 && !options.json)
        std::fprintf(stderr, "vaxoctl: %d device%s did not answer by IP; shown as \"not read\"\n",
                     silent, silent == 1 ? "" : "s");
    return all;
}

// Holds its own copies of the name and both tables, since the callback that fills it gets them
// only by reference.
struct StoredMode {
    std::string name;
    MemoryModeTable tx, rx;
};

// Every stored mode, from one reading of the file; a mode file that cannot be read is bad
// input, found before anything is sent.
std::vector<StoredMode> ReadModes(const ZD_Xml_Parse& store) {
    std::vector<StoredMode> modes;
    std::string reason;
    const int result = store.forEachXmlMode(
        [&](const std::string& name, const MemoryModeTable& tx, const MemoryModeTable& rx) {
            modes.push_back({name, tx, rx});
        },
        &reason);
    // Only VAXO_MODE_FAILED ends the command; with any other result the modes collected so far are
    // returned, and that may be an empty list.
    if (result == VAXO_MODE_FAILED)
        Fail(kBadInput,
             reason.empty() ? "the mode file " + store.path() + " cannot be read" : reason);
    return modes;
}

// A report that could not be written is refused before the scan and the reads, which take a
// while on a large site; the write itself reports anything this does not foresee.
void CheckHtmlPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A bare name such as "report.html" has no parent path, and an empty path is not a folder, so
    // the current folder is checked instead.
    const fs::path folder =
        fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        Fail(kBadInput, "cannot write " + path + ": there is no folder " + folder.string());
    // With the error_code overload, a path that does not exist yet gives false rather than an
    // exception, so a new file name passes.
    if (fs::is_directory(path, error)) Fail(kBadInput, "cannot write " + path + ": it is a folder");
}

// The document's content as text cells, rendered as Markdown or HTML.
struct Table {
    // The renderers do not compare lengths, so each row must have as many cells as the header, in
    // the same order.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

std::string Name(const tDeviceInfo& d) {
    return VaxoDeviceNameText(d.deviceName);
}

Table DeviceTable(const std::vector<DeviceReadings>& all) {
    Table t{{"Kind", "Name", "MAC", "IP", "Netmask", "Gateway", "DHCP", "Group", "ID", "Firmware",
             "Encoder firmware"},
            {}};
    for (const DeviceReadings& r : all) {
        const tDeviceInfo& d = *r.info;
        const bool answered = r.notRead.empty();
        // The value is computed before the flag is looked at. That works for an unread block too,
        // because its bytes start as zeros and the text made from them is thrown away.
        auto text = [&](bool read, const std::string& value) {
            return read ? value : std::string(kNotRead);
        };
        // In the 12-byte block the address takes bytes 0 to 3, the mask 4 to 7 and the gateway 8
        // to 11, hence + 4 and + 8. The firmware cell also carries the reason, as in "not read
        // (its address is shared with another device)", and still begins with kNotRead, which
        // HtmlTable looks for. A receiver's encoder cell is left blank rather than "not read".
        t.rows.push_back({r.tx ? "tx" : "rx", Name(d), VaxoMacText(d.macAddress),
                          VaxoIpText(d.deviceIp), text(r.blockRead, VaxoIpText(r.block + 4)),
                          text(r.blockRead, VaxoIpText(r.block + 8)),
                          text(r.dhcpRead, r.dhcp == 1 ? "on" : "off"), std::to_string(d.groupId),
                          std::to_string(d.deviceId),
                          answered ? r.versions.firmware : kNotRead + (" (" + r.notRead + ")"),
                          !r.tx ? std::string() : text(answered, r.versions.encoder)});
    }
    return t;
}

// Names each transmitter on the receiver's route with its MAC, since names may repeat. The word
// "none" is matched by HtmlTable to mark the cell, so the two must change together.
std::string Shown(const tSiteRoute& route) {
    if (route.tx.empty()) return "none";
    std::string text;
    for (const tDeviceInfo* tx : route.tx)
        text += (text.empty() ? "" : ", ") + Name(*tx) + " (" + VaxoMacText(tx->macAddress) + ")";
    // Put in front only after the loop, because the loop takes an empty `text` to mean that no
    // comma is due yet. Two entries give "2 transmitters share the group: A (...), B (...)".
    if (route.tx.size() > 1)
        text = std::to_string(route.tx.size()) + " transmitters share the group: " + text;
    return text;
}

Table RoutingTable(const std::vector<tSiteRoute>& routes) {
    Table t{{"Receiver", "MAC", "Group", "Shows"}, {}};
    for (const tSiteRoute& r : routes)
        t.rows.push_back(
            {Name(*r.rx), VaxoMacText(r.rx->macAddress), std::to_string(r.rx->groupId), Shown(r)});
    return t;
}

// Flattens both tables of a mode into one, transmitters first. Each stored row must have at least
// four cells, in the order ID, name, group, MAC, as they are taken by index without a check.
Table ModeTable(const StoredMode& mode) {
    Table t{{"Kind", "ID", "Name", "Group", "MAC"}, {}};
    for (const auto* table : {&mode.tx, &mode.rx})
        for (const auto& row : table->rows())
            t.rows.push_back({table == &mode.tx ? "tx" : "rx", row[0], row[1], row[2], row[3]});
    return t;
}

// What the Markdown and HTML renderers share, already turned into text. The JSON output takes only
// the host, time and mode file from here and builds the rest from the readings, routes and modes.
struct Document {
    std::string host, time, modeFile;
    size_t tx = 0, rx = 0;
    Table devices, routing;
    // A vector of pairs rather than a map, so modes stay in the order they were read and two with
    // the same name both appear.
    std::vector<std::pair<std::string, Table>> modes;
};

// --- Markdown ---

// Device and file texts as plain text in Markdown: every character Markdown gives a meaning
// inside a line is escaped, and control characters become U+FFFD.
std::string MarkdownText(const std::string& text) {
    std::string out;
    // Going byte by byte is enough: the escaped characters are all ASCII, and no byte of a longer
    // UTF-8 sequence has an ASCII value. A cell "a|b" becomes "a\|b" and does not split into two
    // columns.
    for (char c : VaxoPrintableText(text)) {
        if (std::string("\\`*_[]<>#!|&~").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string MarkdownTable(const Table& t) {
    if (t.rows.empty()) return "(none)\n";
    std::string text = "|", rule = "|";
    // The rule grows along with the header, so both have the same number of columns. Headers are
    // literals from this code and are not escaped; the cells are.
    for (const auto& h : t.header) text += " " + h + " |", rule += " --- |";
    text += "\n" + rule + "\n";
    for (const auto& row : t.rows) {
        text += "|";
        for (const auto& cell : row) text += " " + MarkdownText(cell) + " |";
        text += "\n";
    }
    return text;
}

std::string Markdown(const Document& r) {
    std::string text = "# As-built report\n\n";
    text += "- Host: " + MarkdownText(r.host) + "\n- Time: " + MarkdownText(r.time) +
            "\n- Devices: " + std::to_string(r.tx) + " transmitters, " + std::to_string(r.rx) +
            " receivers\n\n";
    text += "## Devices\n\n" + MarkdownTable(r.devices) + "\n";
    text += "## Routing\n\n" + MarkdownTable(r.routing) + "\n";
    text += "## Stored modes\n\nMode file: " + MarkdownText(r.modeFile) + " (" +
            std::to_string(r.modes.size()) + " modes)\n\n";
    // The blank lines around each heading and table matter: without them a Markdown reader may
    // join a table to the text next to it.
    for (const auto& [name, table] : r.modes)
        text += "### " + MarkdownText(name) + "\n\n" + MarkdownTable(table) + "\n";
    return text;
}

// --- HTML ---

std::string HtmlText(const std::string& text) {
    std::string out;
    // Each input character is looked at once and the output is not scanned again, so the ampersand
    // of an entity just written is not escaped a second time: "<&" becomes "&lt;&amp;".
    for (char c : VaxoPrintableText(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string HtmlTable(const Table& t) {
    if (t.rows.empty()) return "<p>(none)</p>\n";
    std::string text = "<table>\n<thead><tr>";
    for (const auto& h : t.header) text += "<th>" + HtmlText(h) + "</th>";
    text += "</tr></thead>\n<tbody>\n";
    for (const auto& row : t.rows) {
        text += "<tr>";
        // Compares the raw cell before escaping. "none" must match whole, while rfind from
        // position 0 is a prefix test, so "not read" is marked both alone and with a reason after
        // it.
        for (const auto& cell : row)
            text += (cell == "none" || cell.rfind(kNotRead, 0) == 0 ? "<td class=\"missing\">"
                                                                    : "<td>") +
                    HtmlText(cell) + "</td>";
        text += "</tr>\n";
    }
    return text + "</tbody>\n</table>\n";
}

// Embedded in the page so that the report stays a single file. The print rules repeat the table
// header on each page, keep a row from being split across two, and drop the header's background.
const char* const kStyle = R"(body{font-family:sans-serif;font-size:10pt;margin:2em;color:#000}
h1{font-size:16pt}h2{font-size:13pt;margin-top:1.5em}h3{font-size:11pt}
table{border-collapse:collapse;margin:0.5em 0 1em}
th,td{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#eee}td.missing{color:#a00}
@media print{body{margin:0;font-size:8pt}h2{break-after:avoid}tr{break-inside:avoid}
thead{display:table-header-group}th{background:none}}
)";

std::string Html(const Document& r) {
    std::string text =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>As-built report</title>\n<style>\n" +
        std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>As-built report</h1>\n<ul>\n";
    text += "<li>Host: " + HtmlText(r.host) + "</li>\n<li>Time: " + HtmlText(r.time) +
            "</li>\n<li>Devices: " + std::to_string(r.tx) + " transmitters, " +
            std::to_string(r.rx) + " receivers</li>\n</ul>\n";
    text += "<h2>Devices</h2>\n" + HtmlTable(r.devices);
    text += "<h2>Routing</h2>\n" + HtmlTable(r.routing);
    text += "<h2>Stored modes</h2>\n<p>Mode file: " + HtmlText(r.modeFile) + " (" +
            std::to_string(r.modes.size()) + " modes)</p>\n";
    for (const auto& [name, table] : r.modes)
        text += "<h3>" + HtmlText(name) + "</h3>\n" + HtmlTable(table);
    return text + "</body>\n</html>\n";
}

// Any result but VAXO_MODE_OK ends the command with the saver's own reason, so CmdReport goes on
// to its output only once the file is written.
void WriteWhole(const std::string& path, const std::string& bytes) {
    std::string reason;
    if (VaxoSaveFileWhole(path, bytes, &reason) != VAXO_MODE_OK) Fail(kBadInput, reason);
}

// --- JSON ---

Json ReadingsJson(const DeviceReadings& r) {
    const tDeviceInfo& d = *r.info;
    // Unread values go out as an empty Json in place of the "not read" text of the tables, so a
    // program need not compare strings.
    auto orNull = [](bool read, Json value) { return read ? std::move(value) : Json(); };
    Json json;
    json["kind"] = r.tx ? "tx" : "rx";
    json["name"] = Name(d);
    json["mac"] = VaxoMacText(d.macAddress);
    json["ip"] = VaxoIpText(d.deviceIp);
    json["netmask"] = orNull(r.blockRead, VaxoIpText(r.block + 4));
    json["gateway"] = orNull(r.blockRead, VaxoIpText(r.block + 8));
    json["dhcp"] = orNull(r.dhcpRead, r.dhcp == 1);
    json["group"] = static_cast<int>(d.groupId);
    json["id"] = static_cast<int>(d.deviceId);
    const bool answered = r.notRead.empty();
    json["firmware"] = orNull(answered, r.versions.firmware);
    // A receiver has no such key at all, whereas a transmitter that did not answer has it without
    // a value. notRead works the other way round from the versions: it holds the reason when they
    // are missing.
    if (r.tx) json["encoderFirmware"] = orNull(answered, r.versions.encoder);
    json["notRead"] = orNull(!answered, r.notRead);
    return json;
}

Json DeviceRefJson(const tDeviceInfo& d) {
    Json json;
    json["name"] = Name(d);
    json["mac"] = VaxoMacText(d.macAddress);
    return json;
}

Json ModeJson(const StoredMode& m) {
    Json mode;
    mode["name"] = m.name;
    for (const auto* table : {&m.tx, &m.rx}) {
        // Created even when the table has no rows, so both "tx" and "rx" are there as arrays in
        // each mode.
        Json rows = Json::array();
        for (const auto& row : table->rows()) {
            Json cells;
            cells["id"] = row[0];
            cells["name"] = row[1];
            cells["group"] = row[2];
            cells["mac"] = row[3];
            rows.push_back(std::move(cells));
        }
        mode[table == &m.tx ? "tx" : "rx"] = std::move(rows);
    }
    return mode;
}

}  // namespace

// Checks the path and the mode file first, then scans, reads the devices and renders. Bad input
// thus ends the command before the network is started.
int CmdReport(const Options& options, const ZD_Xml_Parse& store, const std::string& htmlPath,
              int seconds) {
    if (!htmlPath.empty()) CheckHtmlPath(htmlPath);
    const std::vector<StoredMode> modes = ReadModes(store);
    StartNetwork(options);
    // `readings` and `routes` hold pointers into these lists, so `found` stays alive and unchanged
    // until the output is done.
    const ScanResult found = Scan(seconds);
    uint8_t hostIp[4], hostMask[4];
    VaxoCurrentHost(hostIp, hostMask);
    const std::vector<DeviceReadings> readings = ReadDevices(options, found, hostIp, hostMask);
    const std::vector<tSiteRoute> routes = VaxoSiteRoutes(found.tx, found.rx);

    Document r;
    r.host = VaxoHostText(hostIp, hostMask);
    r.time = VaxoNowText("%Y-%m-%d %H:%M:%S %z", false);
    r.modeFile = store.path();
    r.tx = found.tx.size();
    r.rx = found.rx.size();

    r.devices = DeviceTable(readings);
    r.routing = RoutingTable(routes);
    for (const StoredMode& m : modes) r.modes.emplace_back(m.name, ModeTable(m));
    // Written before anything is printed, so neither the JSON document nor the closing message can
    // name a file that failed to be saved.
    if (!htmlPath.empty()) WriteWhole(htmlPath, Html(r));

    // JSON takes precedence on standard output: with a path given as well, the HTML file is still
    // written and its path is added under "html". Markdown is printed only when neither was asked
    // for.
    if (options.json) {
        Json json;
        json["host"] = r.host;
        json["time"] = r.time;
        Json devices = Json::array();
        for (const auto& d : readings) devices.push_back(ReadingsJson(d));
        json["devices"] = std::move(devices);
        Json routing = Json::array();
        for (const tSiteRoute& route : routes) {
            Json row;
            row["rx"] = DeviceRefJson(*route.rx);
            row["group"] = static_cast<int>(route.rx->groupId);
            // An array because several transmitters can share the receiver's group; it stays empty
            // where the tables say "none".
            Json shows = Json::array();
            for (const tDeviceInfo* tx : route.tx) shows.push_back(DeviceRefJson(*tx));
            row["tx"] = std::move(shows);
            routing.push_back(std::move(row));
        }
        json["routing"] = std::move(routing);
        json["modeFile"] = r.modeFile;
        Json stored = Json::array();
        for (const StoredMode& m : modes) stored.push_back(ModeJson(m));
        json["modes"] = std::move(stored);
        if (!htmlPath.empty()) json["html"] = htmlPath;
        Print(JsonText(std::move(json)) + "\n");
    } else if (htmlPath.empty()) {
        Print(Markdown(r));
    } else {
        Print("wrote the report to " + htmlPath + "\n");
    }
    return kOk;
}

}  // namespace vaxoctl
