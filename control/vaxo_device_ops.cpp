/*
 * Joins the scan, address and text helpers into steps a front end can call. The checks return a
 * sentence that is empty when nothing is wrong. Device steps return a code, a pointer or a count
 * of failures, and some give the reason through `problem`. A front end can fill its own lists with
 * VaxoScanLists and pick an entry from them with VaxoResolveDevice; no state is kept here between
 * calls.
 */
#include "control/vaxo_device_ops.h"

#include <cstring>

#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_text_check.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_protocol.h"

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): é is C3 A9, of which only C3
// counts. The result means something only for valid UTF-8.
size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

int VaxoStartHostSpec(const std::string& spec, std::string* reason) {
    uint8_t ip[4], mask[4], broadcast[4];
    if (!VaxoParseHostSpec(spec, ip, mask, broadcast, reason)) return -1;
    VaxoStartHost(ip, mask, broadcast);
    return VaxoNetIsBound(0) && VaxoNetIsBound(1) ? 0 : -2;
}

std::string VaxoDeviceNameProblem(const std::string& name) {
    if (name.empty()) return "a device name cannot be empty";
    if (!VaxoIsStorableText(name))
        return "a device name must be valid UTF-8 without control characters";
    // The limit is in bytes here, not in characters as for a mode name: twenty é take 40 bytes and
    // are refused, yet pass as a mode name.
    if (name.size() > 32)
        return "a device name holds at most 32 bytes of UTF-8; \"" + name + "\" has " +
               std::to_string(name.size());
    return {};
}

std::string VaxoModeNameProblem(const std::string& name) {
    // Broken UTF-8 may be miscounted here, but the next check refuses it anyway.
    if (name.empty() || CodePoints(name) > 32) return "a mode name has 1 to 32 characters";
    if (!VaxoIsStorableText(name))
        return "a mode name must be valid UTF-8 without control characters";
    return {};
}

void VaxoScanLists(int seconds, tScanControl* stop, std::vector<tDeviceInfo>* tx,
                   std::vector<tDeviceInfo>* rx) {
    VaxoPrepareScan();
    // Any value below 1, negative ones included, scans for 1000 ms; 5 gives 5000.
    VaxoScanDevicesControlled(2, (seconds > 0 ? seconds : 1) * 1000, stop);
    *tx = VaxoCopyDeviceList(1);
    *rx = VaxoCopyDeviceList(0);
}

int VaxoLocateDevice(const uint8_t mac[6], int kind, std::string* problem) {
    uint8_t source[4];
    int state = VaxoGetReplySource(mac, source);
    // Only an unknown source is worth another discovery; a conflict is reported at once. The state
    // is read again afterwards, as the pass may have turned up one sender or a conflict.
    if (state == VAXO_SOURCE_UNKNOWN) {
        VaxoLog("Looking for %s before sending to it\n", VaxoMacText(mac).c_str());
        VaxoScanDevicesControlled(kind, 0, nullptr);
        state = VaxoGetReplySource(mac, source);
    }
    int result = 0;
    if (state == VAXO_SOURCE_CONFLICT) {
        VaxoSetMacConflictError(mac);
        result = -2;
    } else if (state == VAXO_SOURCE_UNKNOWN) {
        VaxoSetLastError(VAXO_ERROR_NOT_FOUND,
                         "%s not found on the network: no device answered a discovery as it",
                         VaxoMacText(mac).c_str());
        result = -1;
    }
    // Copies the error text set just above, so it has to come after both branches.
    if (result != 0 && problem) *problem = VaxoLastErrorText();
    return result;
}

// Text that parses as a MAC is compared with addresses only, so a device whose name looks like a
// MAC is not found by that name. The result points into `list` and holds only while that vector is
// neither changed nor destroyed.
const tDeviceInfo* VaxoResolveDevice(const std::vector<tDeviceInfo>& list, const std::string& text,
                                     const char* kind, std::string* problem, bool* ambiguous) {
    uint8_t mac[6];
    const bool byMac = VaxoParseMac(text, mac);
    const tDeviceInfo* match = nullptr;
    if (ambiguous) *ambiguous = false;
    for (const auto& d : list) {
        const bool same = byMac ? std::memcmp(d.macAddress, mac, 6) == 0
                                : VaxoDeviceNameText(d.deviceName) == text;
        if (!same) continue;
        // A second match by name ends the search, since the name cannot tell the two apart. A MAC
        // listed twice is no ambiguity, and its first entry is returned.
        if (match && !byMac) {
            if (problem)
                *problem = std::string("more than one ") + kind + " is named \"" + text +
                           "\"; use its MAC";
            if (ambiguous) *ambiguous = true;
            return nullptr;
        }
        match = match ? match : &d;
    }
    if (!match && problem)
        *problem = std::string("no ") + kind + " \"" + text + "\" answered the scan";
    return match;
}

MemoryModeTable VaxoModeTableOf(const std::vector<tDeviceInfo>& list) {
    MemoryModeTable table;
    // The array borrows the list's entries and owns nothing, so it must not be freed.
    tDeviceArray array{const_cast<tDeviceInfo*>(list.data()), static_cast<int32_t>(list.size())};
    for (const tListRow& row : VaxoRowsOf(array))
        table.addRow({row.id, row.name, row.group, row.mac});
    return table;
}

std::vector<tListRow> VaxoRowsOfTable(const MemoryModeTable& table) {
    std::vector<tListRow> rows;
    // The columns come back in the order VaxoModeTableOf adds them: id, name, group, MAC.
    for (const auto& r : table.rows()) rows.push_back({r[0], r[1], r[2], r[3]});
    return rows;
}

std::string VaxoModeRowsProblem(const std::string& mode, const char* kind,
                                const std::vector<tListRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        // The row check comes first, so its text is the one reported when the name is unstorable
        // as well.
        std::string problem = VaxoCheckListRow(rows[i]);
        if (problem.empty() && !VaxoIsStorableText(rows[i].name))
            problem = "the device name is not valid UTF-8 or holds control characters";
        if (!problem.empty())
            return "mode \"" + mode + "\", " + kind + " row " + std::to_string(i + 1) + ": " +
                   problem;
    }
    return {};
}

// Each read that returns anything but 0 adds one, so the result is at most 3 for a transmitter and
// 4 for a receiver, or 1 with `stopAtFailure`.
int VaxoReadDeviceStatus(const uint8_t ip[4], bool tx, tDeviceStatus* s, bool stopAtFailure) {
    int failures = 0;
    // A page's once-a-second poll gives up at the first refusal: a device that stopped
    // answering then costs one exchange's wait, not one per read.
    auto more = [&] { return !stopAtFailure || failures == 0; };
    failures += (tx ? VaxoTxGetLinkStatus(ip, &s->link) : VaxoRxGetLinkStatus(ip, &s->link)) != 0;
    if (more())
        failures += (tx ? VaxoTxGetVideoLockStatus(ip, &s->videoLock)
                        : VaxoRxGetVideoLockStatus(ip, &s->videoLock)) != 0;
    if (more())
        failures +=
            (tx ? VaxoTxGetHdcpStatus(ip, &s->hdcp) : VaxoRxGetHdcpStatus(ip, &s->hdcp)) != 0;
    if (!tx && more()) failures += VaxoRxGetTxIpAddress(ip, s->txIp) != 0;
    return failures;
}
