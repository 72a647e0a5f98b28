// export and import: the matrix as a spreadsheet keyed by MAC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "cli/vaxoctl_plan.h"
#include "cli/vaxoctl_progress.h"
#include "common/vaxo_program.h"
#include "control/vaxo_csv.h"
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_text_check.h"

namespace vaxoctl {

namespace {

// Indexed by Column, so both lists must keep the same order. Export writes its header from the
// front of this list; import looks a header cell up here, and the position found is the column
// number.
const char* const kColumns[] = {"kind", "mac",     "name",    "group", "id",
                                "ip",   "netmask", "gateway", "dhcp"};
// kIp, kNetmask and kGateway must stay adjacent and in this order: ReadRows reaches their names as
// kColumns[kIp + a] for a = 0 to 2. Export also builds its rows in this order.
enum Column { kKind, kMac, kName, kGroup, kId, kIp, kNetmask, kGateway, kDhcp, kColumnCount };
// Without network settings the header stops here: kIp is 5, so it holds kind, mac, name, group and
// id.
constexpr int kFirstNetworkColumn = kIp;

// Three bytes long, so a name can grow past 32 bytes on export. FileRow::nameUnsure exists for
// that case.
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The name's bytes exactly as the device reported them. The length is bounded at 32 because a name
// that fills the field has no terminating zero. CmdExport compares this with FileName to learn
// whether anything was replaced.
std::string RawName(const tDeviceInfo& d) {
    return std::string(reinterpret_cast<const char*>(d.deviceName),
                       strnlen(reinterpret_cast<const char*>(d.deviceName), 32));
}

// A device's name as a file holds it: each byte that is not valid UTF-8 and each control
// character becomes U+FFFD, so the file stays text a spreadsheet and an import take. An import
// reads that text back as "leave the name as it is".
std::string FileName(const tDeviceInfo& d) {
    const std::string text = VaxoDeviceNameText(d.deviceName);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c0 = c < 0x20 || c == 0x7F;
        // U+0080 to U+009F are control characters too, and UTF-8 encodes them as C2 followed by 80
        // to 9F. The length check comes first so that a C2 at the very end does not look past the
        // text.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c0 || c1) {
            out += kReplacement;
            // Adds 1 for a two-byte control character, so its second byte is consumed with the
            // first: C2 85 becomes one U+FFFD. For a one-byte control character it adds nothing.
            i += c1;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ColonMac(const uint8_t mac[6]) {
    // Six pairs and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of 0x80 and above can be as plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    // For " mac\t" the first kept position is 1 and the last is 3, so the length is 3 + 1 - 1 = 3.
    // The early return above covers text with nothing but blanks, for which there is no such
    // position.
    return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

// --- export ---

// Where the file is written: a temporary beside it, renamed over it once complete.
class AtomicFile {
  public:
    // Refuses a folder, a special file or a folder that cannot be written, before anything is
    // sent.
    explicit AtomicFile(const std::string& path) : path_(path) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) Fail(kBadInput, path + " is a folder, not a file");
            if (!S_ISREG(st.st_mode)) Fail(kBadInput, path + " is not a regular file");
            // The finished file replaces the old one by a rename, so the old permissions would be
            // lost unless they were carried over to the temporary.
            mode_ = st.st_mode & 07777;
        } else {
            // The process mask can only be read by setting it, so it is set to 0 and put straight
            // back. A new file then gets the usual permissions: a mask of 022 gives 0644.
            const mode_t mask = umask(0);
            umask(mask);
            mode_ = 0666 & ~mask;
        }
        const size_t slash = path.find_last_of('/');
        // The slash is kept so that a file in the root folder yields "/" and not an empty name.
        // "out/m.csv" gives "out/", and a bare "m.csv" gives the current folder.
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        // The folder itself must be writable and searchable, since a temporary is created in it
        // and then renamed; write permission on an existing target would not be enough.
        if (access(dir.c_str(), W_OK | X_OK) != 0)
            Fail(kBadInput, "cannot write in " + dir + ": " + std::strerror(errno));
    }

    // Writes the whole content to a temporary, syncs and closes it, and only then renames it over
    // the target. If a step before the rename fails, the target keeps its old content, the
    // temporary is removed and the command ends with status 2.
    void Write(const std::string& bytes) {
        std::string temp;
        const int fd = VaxoCreateTemporary(path_, temp);
        if (fd < 0) Fail(kBadInput, "cannot create " + temp + ": " + std::strerror(errno));
        bool ok = VaxoSetFileMode(fd, mode_);
        // write() may take fewer bytes than asked, so the loop continues from `done`. An
        // interrupted call is repeated; any other result of zero or less ends the loop as a
        // failure.
        for (size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        ok = ok && VaxoSyncFile(fd);
        // Kept now because close() and the calls after it may change errno before the reason is
        // put together.
        const int error = errno;
        // close() stands first in the condition so that the descriptor is released even when
        // writing has already failed.
        ok = close(fd) == 0 && ok;
        const int replaceError = ok ? VaxoReplaceFile(temp, path_) : 0;
        if (ok && replaceError == 0) return;
        const std::string reason = std::strerror(ok ? replaceError : error);
        VaxoRemoveFile(temp);
        Fail(kBadInput, "cannot write " + path_ + ": " + reason);
    }

  private:
    std::string path_;
    mode_t mode_ = 0644;
};

// --- import ---

// One row of the file, checked. Empty cells leave their field as it is.
struct FileRow {
    int line = 0;
    bool tx = false;
    std::string mac;  // twelve upper-case hex digits
    std::string name, group, id;
    bool nameUnsure = false;  // over 32 bytes but holds U+FFFD: may be a device's name as exported
    IpChange network;
};

// Collects problems instead of stopping at the first, so one run can show the operator all that
// was found. CmdImport checks the list twice, after reading the file and after the scan, and goes
// on only while it is empty.
struct Problems {
    std::vector<tCsvProblem> list;
    void Add(int line, std::string text) { list.push_back({line, std::move(text)}); }
};

// A number cell: digits only, within range, given back without leading zeros.
std::string CheckNumber(bool group, const std::string& text, int line, Problems& problems) {
    // A row with just this one cell filled is handed to the shared row check, so import applies
    // the same limits and wording as other users of that check.
    tListRow probe;
    (group ? probe.group : probe.id) = text;
    const std::string problem = VaxoCheckListRow(probe);
    if (!problem.empty()) {
        problems.Add(line, problem);
        return {};
    }
    // The check has accepted the text by now, so the conversion meets digits within range. "007"
    // comes back as "7", which lets it compare equal to a number written by std::to_string.
    return std::to_string(std::stol(text));
}

// Turns the parsed CSV into checked rows: first the parser's own problems, then the header, which
// maps file columns to Column values, then each record. The rows may be used only if `problems` is
// still empty afterwards, because rows with bad cells are returned too.
std::vector<FileRow> ReadRows(const tCsvDocument& doc, Problems& problems) {
    std::vector<bool> present;
    for (const auto& p : doc.problems) problems.Add(p.line, p.text);
    std::vector<FileRow> rows;
    present.assign(kColumnCount, false);
    if (doc.records.empty()) {
        // If the parser has already said why there are no records, a second message about the
        // header would only distract.
        if (doc.problems.empty()) problems.Add(1, "no header row (kind,mac,...)");
        return rows;
    }
    const tCsvRecord& header = doc.records.front();
    // A malformed header is reported above; the rows cannot be read without it.
    for (const auto& p : doc.problems)
        if (p.line < header.line) return rows;
    std::vector<int> columnOf;  // each field's column, -1 unknown
    for (const auto& cell : header.fields) {
        const std::string name = Lower(Trimmed(cell));
        const auto* it = std::find(std::begin(kColumns), std::end(kColumns), name);
        if (it == std::end(kColumns)) {
            problems.Add(header.line,
                         "unknown column \"" + VaxoUtf8Text(cell) +
                             "\" (the columns are kind, mac, name, group, id, ip, netmask, "
                             "gateway, dhcp)");
            // The -1 keeps columnOf in step with the header's fields, so the cells after an
            // unknown column still land in the right place and the rows can be checked in the same
            // run.
            columnOf.push_back(-1);
            continue;
        }
        const int column = static_cast<int>(it - std::begin(kColumns));
        if (present[static_cast<size_t>(column)])
            problems.Add(header.line, "column \"" + name + "\" appears twice");
        present[static_cast<size_t>(column)] = true;
        columnOf.push_back(column);
    }
    for (const int required : {kKind, kMac})
        if (!present[static_cast<size_t>(required)])
            problems.Add(header.line, std::string("no \"") + kColumns[required] + "\" column");

    std::map<std::string, int> lineOfMac;
    for (size_t r = 1; r < doc.records.size(); ++r) {
        const tCsvRecord& record = doc.records[r];
        const int line = record.line;
        if (record.fields.size() != header.fields.size()) {
            problems.Add(line, std::to_string(record.fields.size()) + " fields; the header has " +
                                   std::to_string(header.fields.size()));
            // With a differing number of fields there is no telling which cell belongs to which
            // column, so the row's cells are not checked. Checking them would add misleading
            // problems.
            continue;
        }
        // Indexed by Column, so the file may have its columns in any order. A column the file
        // lacks leaves its cell empty, which for the optional ones means that the device keeps its
        // value.
        std::string cells[kColumnCount];
        for (size_t f = 0; f < record.fields.size(); ++f)
            if (columnOf[f] >= 0) cells[columnOf[f]] = record.fields[f];
        FileRow row;
        row.line = line;
        const std::string kind = Lower(cells[kKind]);
        if (kind != "tx" && kind != "rx")
            problems.Add(line, "kind \"" + VaxoUtf8Text(cells[kKind]) + "\" is neither tx nor rx");
        row.tx = kind == "tx";
        uint8_t mac[6];
        if (cells[kMac].empty()) {
            problems.Add(line, "no MAC address");
        } else if (!VaxoParseMac(cells[kMac], mac)) {
            problems.Add(line, "MAC \"" + VaxoUtf8Text(cells[kMac]) +
                                   "\" is not a MAC address (twelve hex digits, pairs may be "
                                   "separated by : or -)");
        } else {
            // The one spelling used as the key from here on: "aa-bb-..." and "AABB..." become the
            // same text, so duplicates are caught and the lookup among the scanned devices works.
            row.mac = VaxoMacText(mac);
            const auto [it, fresh] = lineOfMac.emplace(row.mac, line);
            if (!fresh)
                problems.Add(line,
                             "MAC " + row.mac + " is also on line " + std::to_string(it->second));
        }
        row.name = VaxoCsvCellText(cells[kName]);
        if (!row.name.empty()) {
            if (!VaxoIsStorableText(row.name)) {
                problems.Add(line, "the name is not valid UTF-8 or holds control characters");
            } else if (row.name.size() > 32) {
                // A 32-byte name with one bad byte is exported as 31 + 3 = 34 bytes, so excess
                // length alone does not prove an edit. The decision waits until CmdImport can
                // compare with the scanned device.
                if (row.name.find(kReplacement) != std::string::npos)
                    row.nameUnsure = true;
                else
                    problems.Add(line, "the name \"" + row.name + "\" has " +
                                           std::to_string(row.name.size()) +
                                           " bytes; a device name holds at most 32");
            }
        }
        if (!cells[kGroup].empty()) row.group = CheckNumber(true, cells[kGroup], line, problems);
        if (!cells[kId].empty()) row.id = CheckNumber(false, cells[kId], line, problems);
        // Both arrays run in the order ip, netmask, gateway, so index `a` also selects the column
        // name, and a == 1 is the netmask with its extra rule. A target is set only when its
        // address passed.
        const std::string* addresses[3] = {&cells[kIp], &cells[kNetmask], &cells[kGateway]};
        std::string* targets[3] = {&row.network.ip, &row.network.netmask, &row.network.gateway};
        for (int a = 0; a < 3; ++a) {
            uint8_t ip[4];
            if (addresses[a]->empty()) continue;
            if (!VaxoParseIp(*addresses[a], ip))
                problems.Add(line, std::string(kColumns[kIp + a]) + " \"" +
                                       VaxoUtf8Text(*addresses[a]) + "\" is not an IPv4 address");
            else if (a == 1 && !VaxoIsNetmask(ip))
                problems.Add(line, "netmask \"" + *addresses[a] + "\" must be " + kVaxoNetmaskRule);
            else
                *targets[a] = *addresses[a];
        }
        const std::string dhcp = Lower(cells[kDhcp]);
        if (!dhcp.empty() && dhcp != "on" && dhcp != "off")
            problems.Add(line, "dhcp \"" + VaxoUtf8Text(cells[kDhcp]) + "\" is neither on nor off");
        else
            row.network.dhcp = dhcp;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every problem with its line, sorted; ends the command with status 2 and nothing sent.
[[noreturn]] void RefuseFile(const Options& options, const std::string& shown,
                             std::vector<tCsvProblem> problems) {
    // A stable sort keeps problems of the same line in the order they were found. Sorting is
    // needed because header, row and scan checks add to the list at different times.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const tCsvProblem& a, const tCsvProblem& b) { return a.line < b.line; });
    Json list = Json::array();
    for (const auto& p : problems) {
        std::fprintf(stderr, "vaxoctl: %s line %d: %s\n", shown.c_str(), p.line,
                     VaxoUtf8Text(p.text).c_str());
        Json item;
        item["line"] = p.line;
        item["problem"] = p.text;
        list.push_back(std::move(item));
    }
    if (options.json) {
        Json json;
        json["file"] = shown;
        json["problems"] = std::move(list);
        Print(JsonText(json) + "\n");
    }
    const size_t n = problems.size();
    Fail(kBadInput, shown + ": " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") +
                        ", nothing was sent");
}

std::string ReadInput(const std::string& path) {
    if (path == "-") {
        std::ostringstream all;
        // Reads until the end of standard input, so the whole file is there before any check or
        // network traffic begins.
        all << std::cin.rdbuf();
        return all.str();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) Fail(kBadInput, path + " is not a regular file");
    std::ifstream in(VaxoPathFromUtf8(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without being at its end. Without
    // this test it would pass for an empty file and be reported as lacking a header.
    if (!in.good() && !in.eof()) Fail(kBadInput, "cannot read " + path);
    return bytes;
}

// The network changes of the rows whose device answered, after the Update: each device's
// settings read by MAC and what differs sent as `vaxoctl ip` sends it.
void RunNetworkChanges(const Options& options, const std::vector<const FileRow*>& rows, bool dryRun,
                       UpdateOutcome& outcome, std::vector<Expectation>& expected) {
    Progress progress(options, dryRun ? "reading network settings" : "network settings",
                      static_cast<int>(rows.size()));
    int done = 0;
    for (const FileRow* row : rows) {
        uint8_t mac[6];
        // The result needs no check: the text was produced by VaxoMacText from an address that
        // ReadRows had parsed.
        VaxoParseMac(row->mac, mac);
        // Records one step in the outcome and, unless JSON was asked for, prints it at once. The
        // counter is finished first so that the printed line does not run into it.
        auto add = [&](const char* field, std::string value, int result, std::string cause) {
            outcome.commands.push_back(
                {row->tx, row->mac, field, std::move(value), result, std::move(cause)});
            if (options.json) return;
            progress.finish();
            PrintCommand(outcome.commands.back());
        };
        tIpSetup current;
        if (VaxoReadIpSetup(mac, &current) != 0) {
            // A device that does not give its settings counts as a failed command, and the loop
            // goes on with the next row. Nothing is sent to it, since the wanted settings are
            // built on the current ones.
            add("read", "network settings", -1, Cause());
        } else {
            const tIpSetup wanted = WantedIpSetup(current, row->network);
            const tIpApplyPlan plan = VaxoPlanIpSetup(current, wanted);
            // The block holds three addresses of four bytes each: IP at offset 0, netmask at 4,
            // gateway at 8.
            const std::string block = VaxoIpText(wanted.block) + " " +
                                      VaxoIpText(wanted.block + 4) + " " +
                                      VaxoIpText(wanted.block + 8);
            const std::string dhcp = wanted.dhcpMode == 1 ? "on" : "off";
            if (dryRun) {
                // A dry run records each planned step with result 1 and sends nothing. After a
                // real run, steps whose result is 1 are left out of the outcome.
                if (plan.address) add("address", block, 1, "");
                if (plan.dhcp) add("dhcp", dhcp, 1, "");
                if (plan.reboot) add("reboot", "", 1, "");
            } else if (plan.address || plan.dhcp) {
                const tIpApplyResult r = VaxoApplyIpSetup(mac, current, wanted);
                if (r.address != 1) add("address", block, r.address, r.addressCause);
                if (r.dhcp != 1) add("dhcp", dhcp, r.dhcp, r.dhcpCause);
                if (r.reboot != 1) add("reboot", "", r.reboot, r.rebootCause);
                const char* names[3] = {"ip", "netmask", "gateway"};
                // Only addresses that differ from the current ones are added to what a
                // verification looks for. With a = 1, bytes 4 to 7 are compared, which is the
                // netmask.
                for (int a = 0; a < 3; ++a)
                    if (r.address != 1 &&
                        std::memcmp(current.block + 4 * a, wanted.block + 4 * a, 4) != 0)
                        expected.push_back({row->mac, names[a], VaxoIpText(wanted.block + 4 * a)});
                if (r.dhcp != 1) expected.push_back({row->mac, "dhcp", dhcp});
            }
        }
        progress.update(++done, row->mac);
    }
}

}  // namespace

// Checks the target, scans, builds the whole CSV in memory and writes it in one go, so a scan
// without answers leaves an existing file untouched. Warnings go to standard error, which keeps
// standard output clean for the CSV when the path is "-".
int CmdExport(const Options& options, const std::string& path, bool network, int seconds) {
    const bool toStdout = path == "-";
    if (toStdout && options.json)
        Fail(kBadInput, "--json and \"-\" would both write on standard output; export to a file");
    std::unique_ptr<AtomicFile> file;
    // Created before the network starts, so an unusable path ends the command at once and not
    // after a long scan. It stays null for standard output.
    if (!toStdout) file = std::make_unique<AtomicFile>(path);
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    if (found.tx.empty() && found.rx.empty())
        Fail(kDeviceFailed, "no device answered the scan; " +
                                (toStdout ? std::string("nothing") : path) + " was not written");

    std::vector<std::string> header(kColumns,
                                    kColumns + (network ? kColumnCount : kFirstNetworkColumn));
    // The byte order mark lets spreadsheet programs recognise the file as UTF-8; without it some
    // would garble names with accents.
    std::string bytes = std::string(kVaxoUtf8Bom) + VaxoCsvRecord(header);
    std::vector<std::string> replaced, unread;
    Progress progress(options, "reading network settings",
                      network ? static_cast<int>(found.tx.size() + found.rx.size()) : 0);
    int done = 0;
    for (const auto* list : {&found.tx, &found.rx}) {
        for (const tDeviceInfo& d : *list) {
            const std::string name = FileName(d);
            if (name != RawName(d)) replaced.push_back(VaxoMacText(d.macAddress));
            std::vector<std::string> row = {list == &found.tx ? "tx" : "rx", ColonMac(d.macAddress),
                                            VaxoCsvTextCell(name), std::to_string(d.groupId),
                                            std::to_string(d.deviceId)};
            if (network) {
                tIpSetup s;
                if (VaxoReadIpSetup(d.macAddress, &s) == 0) {
                    row.insert(row.end(),
                               {VaxoIpText(s.block), VaxoIpText(s.block + 4),
                                VaxoIpText(s.block + 8), s.dhcpMode == 1 ? "on" : "off"});
                } else {
                    unread.push_back(VaxoMacText(d.macAddress));
                    // Grows the row from 5 to 9 fields. A shorter row would not match the header,
                    // and ReadRows would refuse the file.
                    row.resize(kColumnCount);  // empty cells: an import leaves them as they are
                }
                progress.update(++done, VaxoMacText(d.macAddress));
            }
            bytes += VaxoCsvRecord(row);
        }
    }
    progress.finish();
    if (toStdout) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else {
        file->Write(bytes);
    }
    for (const auto& mac : replaced)
        std::fprintf(stderr,
                     "vaxoctl: warning: the name of %s is not valid UTF-8 or holds control "
                     "characters: written with U+FFFD in their place (imported unchanged, it "
                     "leaves the name as it is)\n",
                     mac.c_str());
    for (const auto& mac : unread)
        std::fprintf(stderr,
                     "vaxoctl: %s did not report its network settings: its network cells are "
                     "empty\n",
                     mac.c_str());
    if (options.json) {
        Json json;
        json["file"] = path;
        json["tx"] = found.tx.size();
        json["rx"] = found.rx.size();
        json["network"] = network;
        json["replacedNames"] = replaced;
        json["networkUnread"] = unread;
        Print(JsonText(json) + "\n");
    } else if (!toStdout) {
        Print("exported " + std::to_string(found.tx.size()) + " transmitters and " +
              std::to_string(found.rx.size()) + " receivers to " + path + "\n");
    }
    // The file has been written either way; the status tells a script that some network cells are
    // empty.
    return unread.empty() ? kOk : kDeviceFailed;
}

// Checks come in two stages, the file alone and then the file against a scan, and commands are
// sent only when both find nothing. Names, groups and ids go first through RunUpdate, then the
// network settings, then the optional verification.
int CmdImport(const Options& options, const std::string& path, int seconds, bool dryRun,
              bool verify) {
    const std::string shown = path == "-" ? "standard input" : path;
    Problems problems;
    const std::vector<FileRow> rows = ReadRows(VaxoReadCsv(ReadInput(path)), problems);
    if (!problems.list.empty()) RefuseFile(options, shown, problems.list);

    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    // Maps a MAC to whether it is a transmitter and to its entry in `found`. The pointers refer
    // into those vectors, so `found` must stay alive and unchanged while the map is in use.
    std::map<std::string, std::pair<bool, const tDeviceInfo*>> byMac;
    for (const auto& d : found.tx) byMac[VaxoMacText(d.macAddress)] = {true, &d};
    for (const auto& d : found.rx) byMac[VaxoMacText(d.macAddress)] = {false, &d};
    // What only the scan can tell: a row of the wrong kind, a long name that is not the
    // device's own as exported. Still nothing is sent when one is found.
    for (const FileRow& row : rows) {
        const auto it = byMac.find(row.mac);
        // A device that did not answer is no problem of the file. Its row still goes to RunUpdate,
        // with its empty cells left empty, but its network settings are not touched.
        if (it == byMac.end()) continue;
        if (it->second.first != row.tx)
            problems.Add(row.line, "MAC " + row.mac + " answered as a " +
                                       (it->second.first ? "transmitter" : "receiver") +
                                       "; the row says " + (row.tx ? "tx" : "rx"));
        if (row.nameUnsure && row.name != FileName(*it->second.second))
            problems.Add(row.line, "the name has " + std::to_string(row.name.size()) +
                                       " bytes; a device name holds at most 32");
    }
    if (!problems.list.empty()) RefuseFile(options, shown, problems.list);

    // The rows as an Update takes them, transmitters first: a cell left empty, or a name as
    // the export wrote it, holds the device's own value, so nothing is sent for it.
    UpdateRows update;
    // Messages about a row then speak of lines, matching the file's line numbers stored in
    // txNumbers and rxNumbers. Those lists must grow together with tx and rx, one number for each
    // row.
    update.numberWord = "line";
    std::vector<const FileRow*> networkRows;
    for (const bool tx : {true, false}) {
        for (const FileRow& row : rows) {
            if (row.tx != tx) continue;
            tListRow cells{row.id, row.name, row.group, row.mac};
            const auto it = byMac.find(row.mac);
            if (it != byMac.end()) {
                const tDeviceInfo& d = *it->second.second;
                if (cells.id.empty()) cells.id = std::to_string(d.deviceId);
                if (cells.group.empty()) cells.group = std::to_string(d.groupId);
                // A name that still reads as exported is swapped back for the device's own text.
                // Otherwise the U+FFFD put in for a control character would look like a new name
                // and be sent.
                if (cells.name.empty() || cells.name == FileName(d))
                    cells.name = VaxoDeviceNameText(d.deviceName);
                if (row.network.any()) networkRows.push_back(&row);
            }
            (tx ? update.tx : update.rx).push_back(std::move(cells));
            (tx ? update.txNumbers : update.rxNumbers).push_back(row.line);
        }
    }
    UpdateOutcome outcome = RunUpdate(options, update, dryRun);
    // Taken before the network changes add their commands to the outcome; RunNetworkChanges
    // appends its own expectations, under the field names ip, netmask, gateway and dhcp.
    std::vector<Expectation> expected = ExpectationsOf(outcome.commands);
    RunNetworkChanges(options, networkRows, dryRun, outcome, expected);

    Verification verification;
    if (verify) verification = Verify(options, expected, seconds);
    Json head;
    head["file"] = shown;
    head["dryRun"] = dryRun;
    return FinishUpdate(options, outcome, rows.size(), shown, "line",
                        verify ? &verification : nullptr, std::move(head));
}

}  // namespace vaxoctl
