#include "control/vaxo_host_adapter.h"

#include <cstring>
#include <string>
#include <vector>

#include "control/vaxo_text.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_transport.h"
#include "trace/vaxo_trace.h"

#if defined(_WIN32)
// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#if defined(__linux__)
#include <linux/if_packet.h>
#endif
#endif

namespace {

constexpr int kTypeEthernet = 6;

// One hardware address that is never taken as the host's wired adapter, even when it is Ethernet.
constexpr uint8_t kExcludedHardwareAddress[6] = {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54};

// Null for a type without a line of its own; the caller then traces the number alone.
const char* TypeLine(int type) {
    switch (type) {
        case 1:
            return "netstyle:OTHER \n";
        case 6:
            return "netstyle:ETHERNET \n";
        case 9:
            return "netstyle:TOKENRING \n";
        case 15:
            return "netstyle:FDDI \n";
        case 23:
            return "netstyle:PPP \n";
        case 24:
            return "netstyle:LOOPBACK \n";
        case 28:
            return "netstyle:SLIP \n";
        case 71:
            return "IF_TYPE_IEEE80211 \n";
        default:
            return nullptr;
    }
}

bool IsExcluded(const std::vector<uint8_t>& hardwareAddress) {
    // The length is compared first, so memcmp does not read past a shorter address.
    return hardwareAddress.size() == sizeof kExcludedHardwareAddress &&
           std::memcmp(hardwareAddress.data(), kExcludedHardwareAddress,
                       sizeof kExcludedHardwareAddress) == 0;
}

// The leading decimal digits of a piece, kept to a byte; no digits give 0.
uint8_t PieceValue(const std::string& piece) {
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        // Masking at each digit gives the same result as masking at the end and keeps the value
        // from overflowing: "300" runs 3, 30, 300 and is kept as 44.
        value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFF;
    }
    return static_cast<uint8_t>(value);
}

// Splits dotted text into four bytes, tracing each piece and each stored byte. Pieces that
// are missing leave a 0 byte; pieces after the fourth are not read.
void SplitDotted(const std::string& text, const char* pieceFormat, uint8_t out[4]) {
    // Clearing first is what leaves missing pieces at 0: "10.1" gives 10, 1, 0, 0.
    std::memset(out, 0, 4);
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', start);
        // With no further dot the length is npos, which takes the rest of the text. After a
        // trailing dot the start equals the size, which substr allows, and the piece is empty.
        const std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
        VaxoLog(pieceFormat, piece.c_str());
        out[i] = PieceValue(piece);
        VaxoLog("+++%d+++\n", out[i]);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

}  // namespace

// Takes the first Ethernet adapter whose entries all pass. The address fields keep the last entry
// examined, even one from an adapter that was then passed over, so callers must look at `accepted`
// and `entryExamined` before using them.
tHostChoice VaxoChooseHostAdapter(const std::vector<tHostAdapter>& adapters) {
    tHostChoice choice;
    int cardNumber = 0;
    for (const tHostAdapter& adapter : adapters) {
        VaxoLog("card num:%d \n", ++cardNumber);
        VaxoLog("card name:%s \n", adapter.name.c_str());
        VaxoLog("card des:%s \n", adapter.description.c_str());
        VaxoLog("card type:%d \n", adapter.type);
        if (const char* line = TypeLine(adapter.type)) VaxoLog("%s", line);

        // Set afresh for each adapter, so a rejection does not carry over to the next one.
        choice.accepted = adapter.type == kTypeEthernet && !IsExcluded(adapter.hardwareAddress);
        if (!choice.accepted) continue;

        for (const tHostAdapter::Entry& entry : adapter.ipv4) {
            // A rejected entry ends this adapter. While entries pass, each overwrites the one
            // before, so an adapter with two good addresses yields the second.
            if (!choice.accepted) break;
            choice.entryExamined = true;
            SplitDotted(entry.address, "--%s--\n", choice.ip);
            // An adapter without a link reports 0.0.0.0; its mask and broadcast still count.
            if (choice.ip[0] == 0) choice.accepted = false;
            SplitDotted(entry.mask, "--netmask : %s--\n", choice.mask);
            VaxoBroadcastOf(choice.ip, choice.mask, choice.broadcast);
            VaxoLog("mDeviceBroadcastIp:%d,%d,%d,%d+++\n", choice.broadcast[0], choice.broadcast[1],
                    choice.broadcast[2], choice.broadcast[3]);
        }
        // An Ethernet adapter with no entries at all also stops the search here, with
        // `entryExamined` unchanged by it.
        if (choice.accepted) break;
    }
    return choice;
}

void VaxoStartHostFromChoice(const tHostChoice& choice) {
    if (choice.entryExamined) VaxoSetHostMask(choice.mask);
    static const uint8_t kNone[4] = {0, 0, 0, 0};
    // An accepted adapter may have had no entry to read, so the address is checked as well before
    // the network is started on it.
    if (choice.accepted && std::memcmp(choice.ip, kNone, 4) != 0) {
        VaxoNetInit(choice.ip);
    } else {
        VaxoNetInitByHostName();
    }
    // 0.0.0.0 tells the transport that no subnet broadcast is known.
    VaxoSetBroadcastIp(choice.entryExamined ? choice.broadcast : kNone);
    VaxoParserInit(VAXO_STALE_FRAME_LIMIT_MS);
}

void VaxoStartHost(const uint8_t ip[4], const uint8_t mask[4], const uint8_t broadcast[4]) {
    VaxoSetHostMask(mask);
    VaxoNetInit(ip);
    VaxoSetBroadcastIp(broadcast);
    VaxoParserInit(VAXO_STALE_FRAME_LIMIT_MS);
}

void VaxoBroadcastOf(const uint8_t ip[4], const uint8_t mask[4], uint8_t broadcast[4]) {
    for (int i = 0; i < 4; ++i) broadcast[i] = static_cast<uint8_t>(ip[i] | ~mask[i]);
}

bool VaxoParseHostSpec(const std::string& text, uint8_t ip[4], uint8_t mask[4],
                       uint8_t broadcast[4], std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    const size_t slash = text.find('/');
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) {
        return fail("expected ADDRESS/PREFIX, e.g. 192.168.1.10/24, got '" + text + "'");
    }
    const std::string addressText = text.substr(0, slash);
    const std::string prefixText = text.substr(slash + 1);
    uint8_t address[4];
    if (!VaxoParseIp(addressText, address)) {
        return fail("'" + addressText +
                    "' is not an IPv4 address: expected four numbers 0-255 separated by dots, "
                    "e.g. 192.168.1.10/24");
    }
    long prefix = 0;
    if (!VaxoParseDigits(prefixText, 32, &prefix)) {
        return fail("'" + prefixText +
                    "' is not a prefix length: expected 0 to 32, e.g. 192.168.1.10/24");
    }
    const uint32_t bits = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    for (int i = 0; i < 4; ++i) {
        ip[i] = address[i];
        mask[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
    }
    VaxoBroadcastOf(ip, mask, broadcast);
    return true;
}

#if defined(_WIN32)

std::vector<tHostAdapter> VaxoListHostAdapters() {
    std::vector<tHostAdapter> adapters;
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    // Starting with the overflow status lets the loop run its first round.
    DWORD status = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the size query and the read; a few rounds settle it.
    for (int round = 0; round < 3 && status == ERROR_BUFFER_OVERFLOW; ++round) {
        // The first round offers room for one record. On overflow the call stores the size it
        // needs in `size`, and the next round allocates that much.
        buffer.assign(size ? size : sizeof(IP_ADAPTER_INFO), 0);
        size = static_cast<ULONG>(buffer.size());
        status = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    // Other errors, and a list that still does not fit after three rounds, give an empty list.
    if (status != NO_ERROR) return adapters;
    for (auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); info; info = info->Next) {
        tHostAdapter adapter;
        adapter.name = info->AdapterName;
        adapter.description = info->Description;
        adapter.type = static_cast<int>(info->Type);
        // The reported length is capped at the size of the array it describes.
        const UINT length = info->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH
                                ? info->AddressLength
                                : MAX_ADAPTER_ADDRESS_LENGTH;
        adapter.hardwareAddress.assign(info->Address, info->Address + length);
        // The first address is embedded in the adapter record and further ones are linked from it,
        // so each adapter gets at least one entry.
        for (const IP_ADDR_STRING* entry = &info->IpAddressList; entry; entry = entry->Next) {
            adapter.ipv4.push_back({entry->IpAddress.String, entry->IpMask.String});
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

#else

namespace {

// These numbers must agree with the cases in TypeLine, and the Ethernet one with what the choice
// accepts.
constexpr int kTypeOther = 1;
constexpr int kTypePpp = 23;
constexpr int kTypeLoopback = 24;
constexpr int kTypeWireless = 71;

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened gives an empty line, which the callers take as no information.
    if (in) std::getline(in, line);
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The kernel's ARPHRD hardware type mapped to the interface-type numbering the choice uses.
int TypeFromHardwareType(int arphrd, const std::string& sysDir) {
    switch (arphrd) {
        case 1:  // ARPHRD_ETHER: wired unless the kernel knows it as a wireless device
            // Wireless devices report the Ethernet hardware type too; without these two lookups
            // the choice could take one as wired.
            return Exists(sysDir + "/wireless") || Exists(sysDir + "/phy80211") ? kTypeWireless
                                                                                : kTypeEthernet;
        case 772:  // ARPHRD_LOOPBACK
            return kTypeLoopback;
        case 512:  // ARPHRD_PPP
            return kTypePpp;
        default:
            return kTypeOther;
    }
}

// "f4:6b:8c:87:1f:54" -> bytes; empty when the text is not colon-separated hex pairs.
std::vector<uint8_t> ParseHardwareAddress(const std::string& text) {
    std::vector<uint8_t> out;
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string pair =
            text.substr(start, colon == std::string::npos ? colon : colon - start);
        // An empty pair covers doubled, leading and trailing colons; one bad pair discards the
        // whole address. Single digits are accepted.
        if (pair.empty() || pair.size() > 2) return {};
        unsigned value = 0;
        for (char c : pair) {
            unsigned v;
            if (c >= '0' && c <= '9') {
                v = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return {};
            }
            // "f4" becomes 15 * 16 + 4 = 244.
            value = value * 16 + v;
        }
        out.push_back(static_cast<uint8_t>(value));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

std::string DottedText(const sockaddr* address) {
    // An interface may have no netmask, so null is tested before the family is read.
    if (!address || address->sa_family != AF_INET) return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return "0.0.0.0";
    return text;
}

// Gathers what several getifaddrs entries say about one adapter until its type can be settled.
struct Pending {
    tHostAdapter adapter;
    int packetHardwareType = -1;  // from an AF_PACKET entry, when /sys cannot be read
    bool loopbackFlag = false;
};

}  // namespace

// Works in two passes: the first merges the system's entries by adapter name, the second adds what
// /sys knows and settles each type.
std::vector<tHostAdapter> VaxoListHostAdapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<Pending> pending;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name) continue;
        // An address label ("eth0:1") is one more address of the same adapter.
        std::string name = ifa->ifa_name;
        // "eth0:1" becomes "eth0"; a name without a colon is kept whole, since find then gives
        // npos.
        name = name.substr(0, name.find(':'));
        Pending* entry = nullptr;
        // The pointer is looked up anew for each entry, because adding to the vector can move its
        // elements.
        for (Pending& p : pending) {
            if (p.adapter.name == name) entry = &p;
        }
        if (!entry) {
            pending.emplace_back();
            entry = &pending.back();
            entry->adapter.name = name;
            entry->adapter.description = name;
        }
        entry->loopbackFlag = entry->loopbackFlag || (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        // Entries without an address still register the adapter and its loopback flag, so this
        // test comes after both.
        if (!ifa->ifa_addr) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            entry->adapter.ipv4.push_back(
                {DottedText(ifa->ifa_addr), DottedText(ifa->ifa_netmask)});
        }
#if defined(__linux__)
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            entry->packetHardwareType = link->sll_hatype;
            if (entry->adapter.hardwareAddress.empty()) {
                // The length is capped at the size of the address array before copying.
                const size_t length = link->sll_halen < sizeof link->sll_addr
                                          ? link->sll_halen
                                          : sizeof link->sll_addr;
                entry->adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
            }
        }
#endif
    }
    // Names and addresses have been copied by now, so nothing kept points into the freed list.
    freeifaddrs(list);

    std::vector<tHostAdapter> adapters;
    adapters.reserve(pending.size());
    for (Pending& p : pending) {
        tHostAdapter& adapter = p.adapter;
        const std::string sysDir = "/sys/class/net/" + adapter.name;
        const std::string typeText = ReadFirstLine(sysDir + "/type");
        int arphrd = p.packetHardwareType;
        // The type from /sys takes precedence over the one from the packet entry; -1 remains when
        // neither was found.
        if (!typeText.empty()) arphrd = std::atoi(typeText.c_str());
        if (arphrd >= 0) {
            adapter.type = TypeFromHardwareType(arphrd, sysDir);
        } else {
            adapter.type = p.loopbackFlag ? kTypeLoopback : kTypeOther;
        }
        const std::vector<uint8_t> sysAddress =
            ParseHardwareAddress(ReadFirstLine(sysDir + "/address"));
        // An unreadable or malformed address in /sys leaves the one from the packet entry in
        // place.
        if (!sysAddress.empty()) adapter.hardwareAddress = sysAddress;
        // An unconnected wired adapter is listed with the all-zero address, so the choice
        // sees it (and passes over it) as it would on any other platform.
        if (adapter.type == kTypeEthernet && adapter.ipv4.empty()) {
            adapter.ipv4.push_back({"0.0.0.0", "0.0.0.0"});
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

#endif
