// The start-up choice of the host adapter from a given adapter list, the trace it writes, the
// hand-given host address, and this machine's own adapter list (read only, nothing sent).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/vaxo_host_adapter.h"
#include "trace/vaxo_trace.h"

namespace {

using Entries = std::vector<tHostAdapter::Entry>;
using Mac = std::vector<uint8_t>;

const Mac kWiredMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// The walk skips an adapter whose hardware address is exactly these six bytes; a shorter or longer
// address that begins the same way is not a match.
const Mac kExcludedMac = {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54};
const Entries kUnconnected = {{"0.0.0.0", "0.0.0.0"}};
const Entries kOffice = {{"192.168.1.20", "255.255.255.0"}};

// The description is derived from the name, and the trace test expects that form, such as "gre0
// adapter" for gre0. Calls that leave out the hardware address get one the walk does not exclude.
tHostAdapter Adapter(int type, const std::string& name, Entries ipv4, Mac mac = kWiredMac) {
    tHostAdapter a;
    a.name = name;
    a.description = name + " adapter";
    a.type = type;
    a.hardwareAddress = std::move(mac);
    a.ipv4 = std::move(ipv4);
    return a;
}
tHostAdapter Ethernet(const std::string& name, Entries ipv4, Mac mac = kWiredMac) {
    return Adapter(6, name, std::move(ipv4), std::move(mac));
}

std::string Dotted(const uint8_t b[4]) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// The whole outcome as one line, so a failing case shows everything at once.
std::string Describe(const tHostChoice& c) {
    // The two flags are shown apart because they vary independently: an adapter can be accepted
    // without an address entry being read, and an entry can be read and then rejected. The
    // addresses are printed either way, since a rejected entry leaves its values behind.
    return std::string(c.accepted ? "accepted" : "none") +
           (c.entryExamined ? " examined " : " unexamined ") + Dotted(c.ip) + " " + Dotted(c.mask) +
           " " + Dotted(c.broadcast);
}

struct ChoiceCase {
    const char* what;
    std::vector<tHostAdapter> adapters;
    const char* expected;  // as Describe writes it
};

class HostAdapterChoice : public ::testing::Test {
  protected:
    // The trace sink is shared by the whole program, so the fixture discards the walk's output
    // during a test and removes its sink afterwards.
    HostAdapterChoice() { VaxoSetTraceSink(&VaxoTraceDiscard, nullptr); }
    ~HostAdapterChoice() override { VaxoSetTraceSink(nullptr, nullptr); }
};

TEST_F(HostAdapterChoice, WalksTheListAsStartUpDoes) {
    const std::vector<ChoiceCase> cases = {
        {"one wired adapter",
         {Ethernet("eth0", kOffice)},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"empty list", {}, "none unexamined 0.0.0.0 0.0.0.0 0.0.0.0"},
        {"the excluded hardware address alone",
         {Ethernet("dock", kOffice, kExcludedMac)},
         "none unexamined 0.0.0.0 0.0.0.0 0.0.0.0"},
        {"the excluded hardware address, then a wired adapter",
         {Ethernet("dock", {{"10.9.9.9", "255.0.0.0"}}, kExcludedMac), Ethernet("eth1", kOffice)},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"a 5-byte hardware address never equals the excluded one",
         {Ethernet("odd", kOffice, {0xF4, 0x6B, 0x8C, 0x87, 0x1F})},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"a 7-byte hardware address that starts like the excluded one",
         {Ethernet("odd", kOffice, {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54, 0x00})},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"two connected wired adapters: the first listed",
         {Ethernet("eth0", {{"10.0.0.5", "255.0.0.0"}}), Ethernet("eth1", kOffice)},
         "accepted examined 10.0.0.5 255.0.0.0 10.255.255.255"},
        {"two addresses on one adapter: the last listed",
         {Ethernet("eth0", {{"10.0.0.5", "255.0.0.0"}, {"192.168.1.20", "255.255.255.0"}})},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"unconnected, then connected",
         {Ethernet("eth0", kUnconnected), Ethernet("eth1", kOffice)},
         "accepted examined 192.168.1.20 255.255.255.0 192.168.1.255"},
        {"unconnected alone: its mask and broadcast remain",
         {Ethernet("eth0", kUnconnected)},
         "none examined 0.0.0.0 0.0.0.0 255.255.255.255"},
        {"unconnected, then only wireless: the rejected entry's values remain",
         {Ethernet("eth0", kUnconnected), Adapter(71, "wlan0", kOffice)},
         "none examined 0.0.0.0 0.0.0.0 255.255.255.255"},
        {"an unconnected first entry rejects the adapter before its second entry",
         {Ethernet("eth0", {{"0.0.0.0", "0.0.0.0"}, {"192.168.1.20", "255.255.255.0"}})},
         "none examined 0.0.0.0 0.0.0.0 255.255.255.255"},
        {"a connected first entry does not protect against an unconnected second",
         {Ethernet("eth0", {{"192.168.1.20", "255.255.255.0"}, {"0.0.0.0", "0.0.0.0"}}),
          Ethernet("eth1", {{"10.0.0.5", "255.0.0.0"}})},
         "accepted examined 10.0.0.5 255.0.0.0 10.255.255.255"},
        {"a wired adapter without entries stays accepted with no address",
         {Ethernet("eth0", {}), Ethernet("eth1", kOffice)},
         "accepted unexamined 0.0.0.0 0.0.0.0 0.0.0.0"},
        {"only wireless",
         {Adapter(71, "wlan0", kOffice)},
         "none unexamined 0.0.0.0 0.0.0.0 0.0.0.0"},
        {"only loopback",
         {Adapter(24, "lo", {{"127.0.0.1", "255.0.0.0"}}, Mac(6, 0))},
         "none unexamined 0.0.0.0 0.0.0.0 0.0.0.0"},
        {"other kinds before the wired adapter",
         {Adapter(1, "tun0", {{"10.8.0.1", "255.255.255.0"}}), Adapter(23, "ppp0", kOffice),
          Adapter(131, "gre0", kOffice), Ethernet("eth0", {{"172.16.5.4", "255.255.240.0"}})},
         "accepted examined 172.16.5.4 255.255.240.0 172.16.15.255"},
        {"missing pieces count as 0",
         {Ethernet("eth0", {{"192.168.1", "255.255.255.0"}})},
         "accepted examined 192.168.1.0 255.255.255.0 192.168.1.255"},
        {"no digits: 0, so the adapter counts as unconnected",
         {Ethernet("eth0", {{"abc", "255.255.255.0"}})},
         "none examined 0.0.0.0 255.255.255.0 0.0.0.255"},
        {"leading digits only, decimal even with leading zeros",
         {Ethernet("eth0", {{"192x.168.010.020 ", "255.255.255.0junk"}})},
         "accepted examined 192.168.10.20 255.255.255.0 192.168.10.255"},
        {"an empty piece and extra pieces",
         {Ethernet("eth0", {{"10..7.9.99", "255.0.0.0"}})},
         "accepted examined 10.0.7.9 255.0.0.0 10.255.255.255"},
        {"a piece above 255 keeps its low byte",
         {Ethernet("eth0", {{"10.300.0.1", "255.0.0.0"}})},
         "accepted examined 10.44.0.1 255.0.0.0 10.255.255.255"},
    };
    for (const ChoiceCase& c : cases) {
        EXPECT_EQ(Describe(VaxoChooseHostAdapter(c.adapters)), c.expected) << c.what;
    }
}

// user is the vector the test registered with the sink, and it has to outlive that registration.
// The text is copied into it so the lines can be compared after the walk has returned.
void Collect(const char* text, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(text);
}

TEST_F(HostAdapterChoice, TracesEveryAdapterUpToTheChosenOne) {
    std::vector<std::string> lines;
    VaxoSetTraceSink(&Collect, &lines);
    const tHostChoice choice = VaxoChooseHostAdapter({
        Adapter(131, "gre0", kOffice),  // a type the walk does not name: no type line
        Adapter(71, "wlan0", kOffice), Ethernet("eth0", {{"192.168.1.20", "255.255.255.0"}}),
        Ethernet("eth1", {{"10.0.0.5", "255.0.0.0"}}),  // after the choice: not walked
    });
    // The sink is removed before the assertion below, which returns from the test on failure and
    // would leave the sink pointing at a destroyed vector.
    VaxoSetTraceSink(nullptr, nullptr);
    ASSERT_TRUE(choice.accepted);

    // Numbering starts at 1 and counts skipped adapters too. Each octet gives two lines, address
    // first and then mask, and the broadcast closes the chosen adapter. Nothing for eth1 follows,
    // because the walk has already ended.
    const std::vector<std::string> expected = {
        "card num:1 \n",
        "card name:gre0 \n",
        "card des:gre0 adapter \n",
        "card type:131 \n",
        "card num:2 \n",
        "card name:wlan0 \n",
        "card des:wlan0 adapter \n",
        "card type:71 \n",
        "IF_TYPE_IEEE80211 \n",
        "card num:3 \n",
        "card name:eth0 \n",
        "card des:eth0 adapter \n",
        "card type:6 \n",
        "netstyle:ETHERNET \n",
        "--192--\n",
        "+++192+++\n",
        "--168--\n",
        "+++168+++\n",
        "--1--\n",
        "+++1+++\n",
        "--20--\n",
        "+++20+++\n",
        "--netmask : 255--\n",
        "+++255+++\n",
        "--netmask : 255--\n",
        "+++255+++\n",
        "--netmask : 255--\n",
        "+++255+++\n",
        "--netmask : 0--\n",
        "+++0+++\n",
        "mDeviceBroadcastIp:192,168,1,255+++\n",
    };
    EXPECT_EQ(lines, expected);
}

TEST(HostAdapterTypeLines, NamesEachKnownType) {
    const std::vector<std::pair<int, const char*>> types = {
        {1, "netstyle:OTHER \n"}, {6, "netstyle:ETHERNET \n"},  {9, "netstyle:TOKENRING \n"},
        {15, "netstyle:FDDI \n"}, {23, "netstyle:PPP \n"},      {24, "netstyle:LOOPBACK \n"},
        {28, "netstyle:SLIP \n"}, {71, "IF_TYPE_IEEE80211 \n"},
    };
    for (const auto& [type, line] : types) {
        std::vector<std::string> lines;
        VaxoSetTraceSink(&Collect, &lines);
        // The excluded hardware address keeps even the Ethernet case from reading entries.
        VaxoChooseHostAdapter({Adapter(type, "if", {}, kExcludedMac)});
        VaxoSetTraceSink(nullptr, nullptr);
        ASSERT_EQ(lines.size(), 5u) << type;
        EXPECT_EQ(lines[3], "card type:" + std::to_string(type) + " \n");
        EXPECT_EQ(lines[4], line) << type;
    }
}

TEST(HostAdapterSpec, ParsesAddressSlashPrefix) {
    struct Good {
        const char* text;
        const char* expected;  // address mask broadcast
    };
    const std::vector<Good> good = {
        {"127.0.0.1/8", "127.0.0.1 255.0.0.0 127.255.255.255"},
        {"192.168.1.10/24", "192.168.1.10 255.255.255.0 192.168.1.255"},
        {"172.16.5.4/20", "172.16.5.4 255.255.240.0 172.16.15.255"},
        {"10.1.2.3/31", "10.1.2.3 255.255.255.254 10.1.2.3"},
        {"10.1.2.3/32", "10.1.2.3 255.255.255.255 10.1.2.3"},
        {"10.1.2.3/0", "10.1.2.3 0.0.0.0 255.255.255.255"},
        {"10.1.2.3/1", "10.1.2.3 128.0.0.0 127.255.255.255"},
        {"255.255.255.255/32", "255.255.255.255 255.255.255.255 255.255.255.255"},
        {"010.001.002.003/08", "10.1.2.3 255.0.0.0 10.255.255.255"},
    };
    for (const Good& g : good) {
        uint8_t ip[4], mask[4], broadcast[4];
        std::string reason = "untouched";
        ASSERT_TRUE(VaxoParseHostSpec(g.text, ip, mask, broadcast, &reason)) << g.text;
        EXPECT_EQ(Dotted(ip) + " " + Dotted(mask) + " " + Dotted(broadcast), g.expected) << g.text;
    }

    // Four pieces of plain digits within 0 to 255, one slash and a prefix within 0 to 32 are
    // required. Signs and spaces are refused as well, though library functions such as strtol
    // would accept them in front of a number.
    const std::vector<std::string> bad = {
        "",
        "127.0.0.1",
        "127.0.0.1/",
        "/8",
        "127.0.0/8",
        "127.0.0.1.5/8",
        "127.0.0.1./8",
        ".127.0.0.1/8",
        "127..0.1/8",
        "256.0.0.1/8",
        "1234.0.0.1/8",
        "127.0.0.x/8",
        "127.0.0.1/33",
        "127.0.0.1/-1",
        "127.0.0.1/+8",
        "127.0.0.1/100",
        "127.0.0.1/8/8",
        " 127.0.0.1/8",
        "127.0.0.1/8 ",
        "127.0.0.1 /8",
        "-1.0.0.0/8",
        "localhost/8",
    };
    for (const std::string& text : bad) {
        // The nines make a write visible: a refused text must leave all three outputs as they
        // were, so a caller's earlier values survive.
        uint8_t ip[4] = {9, 9, 9, 9}, mask[4] = {9, 9, 9, 9}, broadcast[4] = {9, 9, 9, 9};
        std::string reason;
        EXPECT_FALSE(VaxoParseHostSpec(text, ip, mask, broadcast, &reason)) << "'" << text << "'";
        EXPECT_NE(reason.find("e.g. 192.168.1.10/24"), std::string::npos) << reason;
        EXPECT_EQ(Dotted(ip) + Dotted(mask) + Dotted(broadcast), "9.9.9.99.9.9.99.9.9.9")
            << "outputs written for '" << text << "'";
    }
    uint8_t ip[4], mask[4], broadcast[4];
    EXPECT_FALSE(VaxoParseHostSpec("nonsense", ip, mask, broadcast, nullptr));  // no reason wanted
}

// Each broadcast octet is the address octet with the bits set that the mask leaves clear, ip |
// (255 - mask). This also holds for masks that are not a run of leading ones: 192 with 240 gives
// 192|15 = 207, 168 with 15 gives 168|240 = 248, and 20 with 85 gives 20|170 = 190.
TEST(HostAdapterBroadcast, WorksOctetByOctetForAnyMask) {
    struct Case {
        uint8_t ip[4];
        uint8_t mask[4];
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{192, 168, 1, 20}, {255, 255, 255, 0}, "192.168.1.255"},
        {{10, 20, 30, 40}, {255, 0, 255, 0}, "10.255.30.255"},
        {{10, 20, 30, 40}, {0, 255, 0, 255}, "255.20.255.40"},
        {{192, 168, 1, 20}, {240, 15, 170, 85}, "207.248.85.190"},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, "255.255.255.255"},
    };
    for (const Case& c : cases) {
        uint8_t broadcast[4];
        VaxoBroadcastOf(c.ip, c.mask, broadcast);
        EXPECT_EQ(Dotted(broadcast), c.expected) << Dotted(c.ip) << "/" << Dotted(c.mask);
    }
}

TEST(HostAdapterList, ListsLoopbackOnThisMachine) {
    const std::vector<tHostAdapter> adapters = VaxoListHostAdapters();
    const tHostAdapter* lo = nullptr;
    for (const tHostAdapter& a : adapters) {
        // The count includes the adapter itself, so 1 means unique; an interface with several
        // addresses has to appear once with several entries.
        int sameName = 0;
        for (const tHostAdapter& b : adapters) sameName += a.name == b.name;
        EXPECT_EQ(sameName, 1) << "one adapter per interface: " << a.name;
        // The choice needs at least one entry to see a wired adapter as unconnected.
        if (a.type == 6) {
            EXPECT_FALSE(a.ipv4.empty()) << a.name;
        }
        if (a.name == "lo") lo = &a;
    }
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->type, 24);
    EXPECT_EQ(lo->description, "lo");
    // Loopback may carry further addresses, so one matching entry is enough.
    bool found = false;
    for (const tHostAdapter::Entry& e : lo->ipv4) {
        found = found || (e.address == "127.0.0.1" && e.mask == "255.0.0.0");
    }
    EXPECT_TRUE(found);
    // Loopback is never the host adapter.
    VaxoSetTraceSink(&VaxoTraceDiscard, nullptr);
    EXPECT_FALSE(VaxoChooseHostAdapter({*lo}).accepted);
    VaxoSetTraceSink(nullptr, nullptr);
}

}  // namespace
