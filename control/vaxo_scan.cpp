#include "control/vaxo_scan.h"

#include <cstring>

#include "control/vaxo_host_adapter.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_discovery.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_transport.h"
#include "trace/vaxo_trace.h"

namespace {

bool SameAddress(const uint8_t a[4], const uint8_t b[4]) {
    return std::memcmp(a, b, 4) == 0;
}

}  // namespace

void VaxoCurrentHost(uint8_t ip[4], uint8_t mask[4]) {
    VaxoGetHostIp(ip);
    VaxoGetHostMask(mask);
}

void VaxoCurrentBroadcast(uint8_t broadcast[4]) {
    VaxoGetBroadcastIp(broadcast);
}

void VaxoMoveScanHost(const uint8_t ip[4], const uint8_t mask[4]) {
    uint8_t ipNow[4];
    uint8_t maskNow[4];
    // Both old values are read before anything is set, so the two comparisons below see the state
    // before the move.
    VaxoCurrentHost(ipNow, maskNow);
    VaxoLog("IP:%d.%d.%d.%d,Mask:%d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3], mask[0], mask[1],
            mask[2], mask[3]);
    // The broadcast address fills the host bits with ones: an octet 20 under a mask octet 240
    // gives 20 | 15 = 31.
    if (!SameAddress(mask, maskNow)) {
        uint8_t broadcast[4];
        VaxoBroadcastOf(ip, mask, broadcast);
        VaxoSetHostMask(mask);
        VaxoSetBroadcastIp(broadcast);
        VaxoLog("mDeviceBroadcastIp:%d,%d,%d,%d+++\n", broadcast[0], broadcast[1], broadcast[2],
                broadcast[3]);
    }
    // The old sockets are closed before the transport opens on the typed address. An unchanged
    // address with both sockets bound leaves them open.
    if (!SameAddress(ip, ipNow) || !VaxoNetIsBound(0) || !VaxoNetIsBound(1)) {
        VaxoNetClose();
        VaxoNetInit(ip);
    }
}

void VaxoPrepareScan() {
    VaxoParserInit(VAXO_STALE_FRAME_LIMIT_MS);
    VaxoClearDeviceDb(1);
    VaxoClearDeviceDb(0);
}

// Two problems give two paragraphs with a blank line between them. With an adapter chosen, UDP
// unbound and TCP bound, the text names only port 9012.
std::string VaxoDescribeHostProblem(bool adapterChosen, bool udpBound, bool tcpBound) {
    std::string problem;
    if (!adapterChosen)
        problem =
            "No wired Ethernet adapter with an address was found; the host address comes from "
            "the computer's name and may not reach the devices. Connect the adapter on the "
            "matrix network and start again, or type the host address and mask on the Device Scan "
            "page.";
    if (udpBound && tcpBound) return problem;
    if (!problem.empty()) problem += "\n\n";
    const char* ports = !udpBound && !tcpBound ? "ports 9012 (UDP) and 9011 (TCP) are"
                        : !udpBound            ? "port 9012 (UDP) is"
                                               : "port 9011 (TCP) is";
    return problem + "The reply " + ports +
           " held by another program, so no device answer can arrive. Close the other copy of "
           "the control center, vaxoctl or vaxo-agent, then press Start Scan.";
}

std::string VaxoHostReplyProblem() {
    // Passing true leaves the adapter text out; socket 0 is the UDP one and 1 the TCP one.
    return VaxoDescribeHostProblem(true, VaxoNetIsBound(0) != 0, VaxoNetIsBound(1) != 0);
}

std::string VaxoStartupHostProblem(bool adapterChosen) {
    return VaxoDescribeHostProblem(adapterChosen, VaxoNetIsBound(0) != 0, VaxoNetIsBound(1) != 0);
}

std::string VaxoHostNotice(bool adapterChosen, bool udpBound, bool tcpBound) {
    std::string notice;
    if (!adapterChosen) notice = "No wired Ethernet adapter found";
    if (udpBound && tcpBound) return notice;
    if (!notice.empty()) notice += "; ";
    const char* ports = !udpBound && !tcpBound ? "Reply ports 9012/UDP and 9011/TCP"
                        : !udpBound            ? "Reply port 9012/UDP"
                                               : "Reply port 9011/TCP";
    return notice + ports + " held by another program: no answer can arrive";
}

std::string VaxoHostReplyNotice() {
    return VaxoHostNotice(true, VaxoNetIsBound(0) != 0, VaxoNetIsBound(1) != 0);
}

std::string VaxoStartupHostNotice(bool adapterChosen) {
    return VaxoHostNotice(adapterChosen, VaxoNetIsBound(0) != 0, VaxoNetIsBound(1) != 0);
}

bool VaxoHostHearsReplies() {
    return VaxoNetIsBound(0) && VaxoNetIsBound(1);
}

void VaxoStopHost() {
    VaxoNetClose();
}

bool VaxoListedAsTx(const uint8_t mac[6]) {
    return VaxoGetListedKind(mac) == VAXO_TYPE_TX;
}

std::string VaxoMacConflictCause(const uint8_t mac[6]) {
    return VaxoGetMacConflict(mac, nullptr) ? VaxoMacConflictText(mac) : std::string();
}

std::vector<tDeviceInfo> VaxoCopyDeviceList(int isTx) {
    tDeviceArray copy{};
    VaxoGetDeviceArray(isTx, &copy);
    // The entries must be copied before the array is freed, since the vector is what the caller
    // keeps.
    std::vector<tDeviceInfo> out(copy.pEntries, copy.pEntries + copy.entryCount);
    VaxoFreeDeviceArray(&copy);
    return out;
}

void VaxoReplaceListedDevice(int isTx, int index, const tDeviceInfo& record) {
    VaxoUpdateDeviceInfo(isTx, index, &record);
}

std::vector<tMacConflict> VaxoCopyMacConflicts() {
    // The count may grow between the two calls: a second call takes what fits.
    std::vector<tMacConflict> out(static_cast<size_t>(VaxoGetMacConflicts(nullptr, 0)));
    const int count = VaxoGetMacConflicts(out.data(), static_cast<int>(out.size()));
    if (static_cast<size_t>(count) < out.size()) out.resize(static_cast<size_t>(count));
    return out;
}

std::string VaxoMacConflictNotice(const std::vector<tMacConflict>& conflicts) {
    if (conflicts.empty()) return std::string();
    std::string macs;
    size_t distinct = 0;
    for (size_t i = 0; i < conflicts.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i; ++j)
            repeated =
                repeated || std::memcmp(conflicts[j].macAddress, conflicts[i].macAddress, 6) == 0;
        if (repeated) continue;
        if (distinct++ > 0) macs += ", ";
        macs += VaxoMacText(conflicts[i].macAddress);
    }
    return (distinct == 1 ? "Two devices answer as MAC "
                          : "Two devices answer as each of the MACs ") +
           macs + ": commands to " + (distinct == 1 ? "it" : "them") + " are refused";
}
