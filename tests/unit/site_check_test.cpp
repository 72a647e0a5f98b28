// The installer's findings on small sites: each fault alone on an otherwise clean site.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "control/vaxo_site_check.h"
#include "control/vaxo_text.h"

namespace {

const uint8_t kHost[4] = {192, 168, 1, 10};
const uint8_t kMask[4] = {255, 255, 255, 0};

// The MAC is built from type and lastOctet, so it stays unique as long as that pair does. SetIp()
// later changes the address but not the MAC.
tDeviceInfo Device(uint8_t type, const std::string& name, uint8_t lastOctet, uint16_t group,
                   uint16_t id) {
    // Zeroing first matters: a name shorter than 32 bytes is then padded with zeros, while one of
    // 32 bytes or more fills the field and leaves no terminator.
    tDeviceInfo d{};
    std::memcpy(d.deviceName, name.data(), std::min<size_t>(name.size(), 32));
    const uint8_t ip[4] = {192, 168, 1, lastOctet};
    std::memcpy(d.deviceIp, ip, 4);
    d.groupId = group;
    d.deviceType = type;
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, type, lastOctet};
    std::memcpy(d.macAddress, mac, 6);
    d.deviceId = id;
    return d;
}

// The list is copied whole with no length check, so callers must pass exactly four bytes.
void SetIp(tDeviceInfo& d, std::initializer_list<uint8_t> ip) {
    std::copy(ip.begin(), ip.end(), d.deviceIp);
}

void SetName(tDeviceInfo& d, const std::string& name) {
    // Without the clearing, a shorter name would keep the old tail: "Hall" over "Stage" would read
    // "Halle".
    std::memset(d.deviceName, 0, 32);
    std::memcpy(d.deviceName, name.data(), std::min<size_t>(name.size(), 32));
}

// Two transmitters on groups 1 and 2 (with the same device ID: only receivers' IDs count),
// three receivers watching them; a transmitter and a receiver share a name, as a room's pair may.
struct Site {
    // tx1 is the only transmitter on group 2 and rx1 its only receiver, so moving either one alone
    // leaves rx1 without a transmitter.
    std::vector<tDeviceInfo> tx = {Device(1, "Stage", 21, 1, 5), Device(1, "Desk", 22, 2, 5)};
    std::vector<tDeviceInfo> rx = {Device(0, "Stage", 31, 1, 1), Device(0, "Hall", 32, 2, 2),
                                   Device(0, "Bar", 33, 1, 3)};
};

// "severity check: tx0 rx2" for each finding: what it is and whom it names.
std::vector<std::string> Summary(const Site& site, const std::vector<tSiteFinding>& findings) {
    std::vector<std::string> lines;
    for (const tSiteFinding& f : findings) {
        std::string line = std::string(VaxoSiteSeverityName(f.severity)) + " " + f.check + ":";
        for (const tSiteDevice& d : f.devices) {
            const auto& list = d.tx ? site.tx : site.rx;
            // The index is the distance from the start of the vector, so d.info must point into
            // this very site. The site has to outlive the findings, and its vectors must not grow
            // or be cleared between the check and this call.
            line += std::string(d.tx ? " tx" : " rx") + std::to_string(d.info - list.data());
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(SiteCheck, EachFaultIsOneFinding) {
    struct Case {
        const char* name;
        std::function<void(Site&)> fault;
        std::vector<std::string> findings;
    } const cases[] = {
        {"clean site", [](Site&) {}, {}},
        {"a transmitter and a receiver on one address",
         [](Site& s) {
             SetIp(s.rx[1], {192, 168, 1, 21});
         },
         {"error same-ip: tx0 rx1"}},
        {"three devices on one address",
         [](Site& s) {
             // rx2 already has .33, so moving two devices there makes three on one address, and
             // they are expected as one finding rather than as pairs.
             SetIp(s.tx[1], {192, 168, 1, 33});
             SetIp(s.rx[0], {192, 168, 1, 33});
         },
         {"error same-ip: tx1 rx0 rx2"}},
        {"two transmitters on one group",
         [](Site& s) {
             s.tx[1].groupId = 1;
             // rx1 follows tx1 to group 1. Left on group 2 it would add a no-transmitter warning,
             // and the case would no longer show a single fault.
             s.rx[1].groupId = 1;
         },
         {"error same-group: tx0 tx1"}},
        {"outside the subnet",
         [](Site& s) {
             SetIp(s.rx[2], {192, 168, 2, 33});
         },
         {"warning outside-subnet: rx2"}},
        {"receivers on a group no transmitter has",
         [](Site& s) {
             // Both receivers of group 9 share one finding. tx0 is left with no receiver on group
             // 1, which is not reported.
             s.rx[0].groupId = 9;
             s.rx[2].groupId = 9;
         },
         {"warning no-transmitter: rx0 rx2"}},
        {"two transmitters of one name",
         [](Site& s) { SetName(s.tx[1], "Stage"); },
         {"warning same-name: tx0 tx1"}},
        {"two receivers of one name",
         [](Site& s) { SetName(s.rx[2], "Hall"); },
         {"warning same-name: rx1 rx2"}},
        {"three receivers with one ID",
         [](Site& s) {
             // rx0 has ID 1 from the start, so these two changes make three alike.
             s.rx[1].deviceId = 1;
             s.rx[2].deviceId = 1;
         },
         {"warning same-id: rx0 rx1 rx2"}},
        {"empty names, each on its own",
         [](Site& s) { SetName(s.rx[0], ""), SetName(s.rx[1], ""); },
         {"warning empty-name: rx0", "warning empty-name: rx1"}},
        {"a name that is not UTF-8",
         [](Site& s) {
             // The byte 0xFF never occurs in valid UTF-8.
             SetName(s.tx[0],
                     "St\xFF"
                     "ge");
         },
         {"warning bad-name: tx0"}},
        {"a name holding a control character",
         [](Site& s) { SetName(s.rx[1], "Hall\n2"); },
         {"warning bad-name: rx1"}},
        {"32 bytes without a terminator",
         [](Site& s) { SetName(s.rx[1], std::string(32, 'H')); },
         {}},
        {"nobody answered",
         [](Site& s) {
             // With both lists empty the finding names no device, so its summary line ends at the
             // colon. The next case keeps the receivers and gets one warning per group instead.
             s.tx.clear();
             s.rx.clear();
         },
         {"error no-devices:"}},
        {"receivers but no transmitters",
         [](Site& s) { s.tx.clear(); },
         {"warning no-transmitter: rx0 rx2", "warning no-transmitter: rx1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh site, so no fault carries over into the next.
        Site site;
        c.fault(site);
        const auto findings = VaxoCheckSite(site.tx, site.rx, kHost, kMask);
        EXPECT_EQ(Summary(site, findings), c.findings);
        for (const tSiteFinding& f : findings) {
            EXPECT_FALSE(f.message.empty());
            EXPECT_FALSE(f.advice.empty());
            // Text that is already valid is expected to come back unchanged, so this fails if a
            // bad-name message passes on the raw 0xFF byte. The next check does the same for the
            // newline in "Hall\n2".
            EXPECT_EQ(VaxoUtf8Text(f.message), f.message) << "valid UTF-8";
            EXPECT_EQ(f.message.find('\n'), std::string::npos) << "one line";
        }
    }
}

// The faults are planted in an order unlike the expected one, so the result cannot simply follow
// the order of the edits. Two devices carry two faults each: tx1 is in both errors, and rx0 has a
// shared address and an empty name.
TEST(SiteCheck, ErrorsComeFirstThenEachCheckInItsOrder) {
    Site site;
    SetName(site.rx[0], "");               // empty-name
    SetIp(site.rx[2], {10, 0, 0, 1});      // outside-subnet
    site.tx[1].groupId = 1;                // same-group, and rx1 then has no transmitter
    SetIp(site.rx[0], {192, 168, 1, 22});  // same-ip
    const auto findings = VaxoCheckSite(site.tx, site.rx, kHost, kMask);
    EXPECT_EQ(Summary(site, findings),
              (std::vector<std::string>{"error same-ip: tx1 rx0", "error same-group: tx0 tx1",
                                        "warning outside-subnet: rx2",
                                        "warning no-transmitter: rx1", "warning empty-name: rx0"}));
}

TEST(SiteCheck, AdviceNamesTheCommandAndTheSubnet) {
    Site site;
    // Only the address changes. The MAC in the expected advice, 001A2B3C0021, still ends in type 0
    // and the original last octet, 33 or 0x21.
    SetIp(site.rx[2], {10, 1, 2, 3});
    // 0xC3 opens a two-byte UTF-8 sequence that is never completed here, so the message must show
    // U+FFFD, the bytes EF BF BD, in its place.
    SetName(site.tx[0], "Caf\xC3");
    const auto findings = VaxoCheckSite(site.tx, site.rx, kHost, kMask);
    // An ASSERT, because the lines below index both findings and would read past the end of a
    // shorter list.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message,
              "10.1.2.3 is outside this computer's subnet 192.168.1.0/24: the receiver is "
              "reachable only by MAC");
    EXPECT_EQ(findings[0].advice,
              "move it into the subnet by MAC: vaxoctl ip 001A2B3C0021 --ip ADDRESS --netmask "
              "255.255.255.0, ADDRESS a free one in 192.168.1.0/24");
    EXPECT_NE(findings[1].message.find("\"Caf\xEF\xBF\xBD\""), std::string::npos)
        << "the bad byte shown as U+FFFD: " << findings[1].message;
}

TEST(SiteCheck, PastTwoHundredFiftySixReceiversSharedIdsAreExplained) {
    Site site;
    site.rx.clear();
    for (int i = 0; i < 257; ++i) {
        // Only the ID is meant to repeat: 256 % 256 is 0, so rx256 gets the ID of rx0, while the
        // name uses the full number and stays unique.
        tDeviceInfo d = Device(0, "Display " + std::to_string(i), static_cast<uint8_t>(i % 256), 1,
                               static_cast<uint16_t>(i % 256));
        d.deviceIp[2] = static_cast<uint8_t>(i / 256);
        d.macAddress[4] = static_cast<uint8_t>(i / 256);
        site.rx.push_back(d);
    }
    // The receivers now span 192.168.0.x and 192.168.1.x, so a /16 mask is needed to avoid
    // outside-subnet warnings.
    const uint8_t mask[4] = {255, 255, 0, 0};
    const auto findings = VaxoCheckSite(site.tx, site.rx, kHost, mask);
    EXPECT_EQ(Summary(site, findings), (std::vector<std::string>{"warning same-id: rx0 rx256"}));
    ASSERT_EQ(findings.size(), 1u);
    // rfind with position 0 can match only at the start, so this pins the opening of the advice
    // and leaves the rest free.
    EXPECT_EQ(findings[0].advice.rfind("IDs run 0 to 255, so 257 receivers cannot all differ", 0),
              0u)
        << findings[0].advice;
}

TEST(SiteRoutes, EachReceiverShowsTheTransmittersOfItsGroup) {
    Site site;
    // Added before VaxoSiteRoutes() runs, because push_back may move the vector's elements and the
    // routes hold pointers to them.
    site.tx.push_back(Device(1, "Spare", 23, 1, 7));
    site.rx[1].groupId = 40;
    const auto routes = VaxoSiteRoutes(site.tx, site.rx);
    // A receiver without any transmitter still gets a route, with an empty list, so there are as
    // many routes as receivers and in the same order.
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].rx, &site.rx[0]);
    EXPECT_EQ(routes[0].tx, (std::vector<const tDeviceInfo*>{&site.tx[0], &site.tx[2]}));
    EXPECT_TRUE(routes[1].tx.empty()) << "group 40: none";
    EXPECT_EQ(routes[2].tx.size(), 2u);
}

TEST(SiteCheck, HostText) {
    struct Case {
        uint8_t ip[4], mask[4];
        const char* text;
    } const cases[] = {
        {{127, 0, 0, 1}, {255, 0, 0, 0}, "127.0.0.1/8"},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, "192.168.1.10/24"},
        {{10, 0, 0, 1}, {255, 255, 255, 255}, "10.0.0.1/32"},
        {{10, 0, 0, 1}, {0, 0, 0, 0}, "10.0.0.1/0"},
        {{10, 0, 0, 1}, {255, 0, 255, 0}, "10.0.0.1/255.0.255.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(VaxoHostText(c.ip, c.mask), c.text);
}

}  // namespace
