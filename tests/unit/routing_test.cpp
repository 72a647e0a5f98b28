// The texts the lists show and read, and the Update's plan, without sockets.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>

#include "control/vaxo_ip_setup.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_text.h"
#include "tests/trace_capture.h"
#include "tests/unit/db_helpers.h"

namespace {

// Each name is decoded from a fixed 32-byte field, and the text ends at the first zero byte or at
// the field's end. A byte that is not part of valid UTF-8 becomes one U+FFFD of its own, so the
// two bytes left of a cut sequence give two of them. One expected literal is split before "B"
// because a hex escape would otherwise take that letter as a further digit.
TEST(DeviceText, NamesDecodeAsTheListsShowThem) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    } const cases[] = {
        {"ASCII, zero-padded", Hex("4C 6F 62 62 79"), "Lobby"},
        {"UTF-8 kept", Hex("E5 A4 A7 E5 BB B3"), "\xE5\xA4\xA7\xE5\xBB\xB3"},
        {"invalid byte replaced", Hex("41 FF 42"),
         "A\xEF\xBF\xBD"
         "B"},
        {"cut sequence at the end replaced", Hex("41 E5 A4"), "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong form replaced", Hex("C0 AF"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"32 bytes without a terminator", Bytes(32, 0x5A), std::string(32, 'Z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zeroed buffer supplies the padding for the short cases, while the 32-byte case
        // overwrites all of it and leaves no terminator. No case may be longer than 32 bytes,
        // since the copy below is not bounded by the field.
        uint8_t name[32] = {};
        std::memcpy(name, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(VaxoDeviceNameText(name), c.text);
    }
    // The text is 20 + 5 * 3 = 35 bytes long. Bytes 20 to 31 hold four whole characters and the
    // fifth is dropped, so the field is full and carries no terminator.
    uint8_t wire[32];
    VaxoDeviceNameBytes(
        std::string(20, 'x') + "\xE5\xA4\xA7\xE5\xA4\xA7\xE5\xA4\xA7\xE5\xA4\xA7\xE5\xA4\xA7",
        wire);
    EXPECT_EQ(ToHex(wire + 20, 12), "E5 A4 A7 E5 A4 A7 E5 A4 A7 E5 A4 A7") << "the first 32 bytes";
}

// The cut to 32 bytes that every sender makes never leaves part of a character behind.
TEST(DeviceText, NamesAreCutToWholeCharacters) {
    const std::string abc = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 bytes
    const std::string han = "\xE5\xA4\xA7";                              // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";                         // 4 bytes
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
    } const cases[] = {
        {"ASCII, 40 bytes", abc, abc.substr(0, 32)},
        {"a 3-byte character across byte 32", abc.substr(0, 30) + han + "x", abc.substr(0, 30)},
        {"exactly 32 bytes", abc.substr(0, 29) + han, abc.substr(0, 29) + han},
        {"a 4-byte character across byte 32", abc.substr(0, 29) + clef, abc.substr(0, 29)},
        {"a 4-byte character ending at byte 32", abc.substr(0, 28) + clef + "y",
         abc.substr(0, 28) + clef},
        {"an invalid byte is one byte", abc.substr(0, 31) + "\xFF" + "z",
         abc.substr(0, 31) + "\xFF"},
        {"short names unchanged", "Lobby", "Lobby"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VaxoDeviceNameKept(c.text), c.kept);
        uint8_t wire[32];
        std::memset(wire, 0xEE, sizeof wire);
        VaxoDeviceNameBytes(c.text, wire);
        Bytes expected(c.kept.begin(), c.kept.end());
        expected.resize(32, 0);
        EXPECT_EQ(ToHex(wire, 32), ToHex(expected.data(), 32)) << "zero-padded after the cut";
    }
}

TEST(DeviceText, NumbersMacsAndAddresses) {
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, text without digits gives 0, and a number too large is held at LONG_MAX.
    const std::pair<const char*, long> numbers[] = {
        {"12", 12},    {"  7", 7}, {"+5", 5}, {"-3", -3},
        {"42abc", 42}, {"abc", 0}, {"", 0},   {"99999999999999999999", LONG_MAX}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(VaxoReadDecimal(text), value) << text;

    // Separators are either absent or the same one between every pair of digits; mixed, misplaced
    // or trailing ones are refused, and so is any length other than six bytes.
    const std::pair<const char*, bool> macs[] = {{"001A2B3C4D5E", true},
                                                 {"001a2b3c4d5e", true},
                                                 {"00:1A:2B:3C:4D:5E", true},
                                                 {"00-1a-2b-3c-4d-5e", true},
                                                 {"00:1A-2B:3C:4D:5E", false},
                                                 {"001A2B3C4D", false},
                                                 {"001A2B3C4D5E6F", false},
                                                 {"00:1A:2B:3C:4D:5G", false},
                                                 {"0:01A:2B:3C:4D:5E", false},
                                                 {"001A2B3C4D5E:", false},
                                                 {"", false}};
    for (const auto& [text, good] : macs) {
        uint8_t mac[6] = {};
        EXPECT_EQ(VaxoParseMac(text, mac), good) << text;
        // The accepted spellings all name one address, so they must all come back in the one form
        // the rows use: twelve upper-case digits without separators.
        if (good) {
            EXPECT_EQ(VaxoMacText(mac), "001A2B3C4D5E") << text;
        }
    }

    const std::pair<const char*, bool> ips[] = {
        {"192.168.1.20", true}, {"0.0.0.0", true},   {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},   {"1.2.3.4 ", false}, {"a.b.c.d", false},   {"1..2.3", false}};
    for (const auto& [text, good] : ips) {
        // The nines show whether a refused text wrote anything. "1.2.3.4.5" starts with a valid
        // octet, so a parser storing octets as it goes would leave 1 here instead of 9.
        uint8_t ip[4] = {9, 9, 9, 9};
        EXPECT_EQ(VaxoParseIp(text, ip), good) << text;
        if (!good) {
            EXPECT_EQ(ip[0], 9) << "untouched: " << text;
        }
    }
}

// The numbers the command line takes: what the CSV import takes, nothing a C library would
// also read (signs, spaces, prefixes).
TEST(DeviceText, CommandLineNumbersAreDecimalDigitsOnly) {
    struct Case {
        const char* text;
        long high;
        bool good;
        long value;
    } const cases[] = {
        {"5", 65535, true, 5},
        {"05", 65535, true, 5},
        {"0", 255, true, 0},
        {"255", 255, true, 255},
        {"65535", 65535, true, 65535},
        {"256", 255, false, 0},
        {"65536", 65535, false, 0},
        {"3", 2, false, 0},
        {"9", 8, false, 0},
        {" 5", 65535, false, 0},
        {"5 ", 65535, false, 0},
        {"+5", 65535, false, 0},
        {"-1", 65535, false, 0},
        {"0x5", 65535, false, 0},
        {"", 65535, false, 0},
        {"5\n", 65535, false, 0},
        {"\xD9\xA5", 65535, false, 0},
        {"99999999999999999999999", LONG_MAX, false, 0},
    };
    for (const auto& c : cases) {
        long value = -7;
        EXPECT_EQ(VaxoParseDigits(c.text, c.high, &value), c.good) << '"' << c.text << '"';
        EXPECT_EQ(value, c.good ? c.value : -7) << "untouched when refused: " << c.text;
    }
}

TEST(DeviceText, NetmasksAreARunOfOnesFollowedByZeros) {
    struct Case {
        const char* mask;
        bool netmask;
    } const cases[] = {
        {"255.255.255.0", true},  {"255.0.0.0", true},       {"255.255.255.252", true},
        {"128.0.0.0", true},      {"255.255.240.0", true},   {"255.255.255.254", true},
        {"0.0.0.0", true},        {"255.255.255.255", true},  // /0 and /32 are runs too
        {"255.0.255.0", false},   {"0.255.255.255", false},  {"255.255.255.1", false},
        {"254.255.255.0", false}, {"255.255.0.255", false},  {"0.0.0.1", false},
        {"255.255.253.0", false}, {"127.0.0.0", false},
    };
    for (const auto& c : cases) {
        uint8_t mask[4];
        ASSERT_TRUE(VaxoParseIp(c.mask, mask)) << c.mask;
        EXPECT_EQ(VaxoIsNetmask(mask), c.netmask) << c.mask;
    }
    // A form may send back the odd mask a device holds, so its other settings can change.
    const uint8_t odd[4] = {255, 0, 255, 0}, other[4] = {255, 255, 0, 255};
    const uint8_t good[4] = {255, 255, 255, 0};
    EXPECT_TRUE(VaxoMaySendNetmask(odd, odd));
    EXPECT_FALSE(VaxoMaySendNetmask(other, odd));
    EXPECT_TRUE(VaxoMaySendNetmask(good, odd));
}

// The last guard for a caller that did not check (no transport runs here: nothing can go).
TEST(DeviceText, ApplyNeverSendsABlockWithAnOddNewMask) {
    tIpSetup current, wanted;
    const uint8_t block[12] = {10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1};
    std::memcpy(current.block, block, 12);
    wanted = current;
    wanted.block[6] = 0;
    wanted.block[7] = 255;  // 255.255.0.255
    const uint8_t mac[6] = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const tIpApplyResult result = VaxoApplyIpSetup(mac, current, wanted, 0);
    EXPECT_EQ(result.address, -1);
    EXPECT_EQ(result.addressCause,
              "netmask 255.255.0.255 is not a run of ones followed by zeros (for example "
              "255.255.255.0)");
    EXPECT_EQ(result.dhcp, 1) << "unchanged: not sent";
    EXPECT_EQ(result.reboot, 1) << "no reboot after a refused block";
}

// A database copy and list rows, planned without sending.
class UpdatePlan : public ::testing::Test {
  protected:
    // The tag becomes the last octet of the address and is handed to Record for the MAC, whose
    // last two digits Describe prints. The name field is cleared before the copy so nothing from
    // Record stays behind it; a name must fit in 32 bytes.
    static tDeviceInfo Device(uint8_t type, uint8_t tag, const char* name, uint16_t group,
                              uint16_t id) {
        tDeviceInfo d = Record(type, group, id, {127, 0, 0, tag}, tag);
        std::memset(d.deviceName, 0, 32);
        std::memcpy(d.deviceName, name, std::strlen(name));
        return d;
    }
    // The device vectors are taken by value because the arrays below point into them through
    // writable pointers. A run can then change only these copies, and they live until it returns.
    std::vector<tUpdateCommand> Plan(std::vector<tDeviceInfo> tx, std::vector<tDeviceInfo> rx,
                                     const std::vector<tListRow>& txRows,
                                     const std::vector<tListRow>& rxRows) {
        tDeviceArray txCopy{tx.data(), static_cast<int32_t>(tx.size())};
        tDeviceArray rxCopy{rx.data(), static_cast<int32_t>(rx.size())};
        return VaxoRunUpdate(txRows, rxRows, &txCopy, &rxCopy, true);
    }
    // Writes each command as list, last two MAC digits, field and value, such as "tx 02 group=7;".
    // The MAC must have its full twelve digits for substr(10) to give the last byte.
    static std::string Describe(const std::vector<tUpdateCommand>& commands) {
        std::string out;
        for (const auto& c : commands)
            out += std::string(c.tx ? "tx " : "rx ") + c.mac.substr(10) + " " +
                   VaxoUpdateFieldName(c.field) + "=" + c.value + ";";
        return out;
    }
    // The sink is set through a free function and not held by the fixture, so TearDown has to take
    // it out again for the tests that follow.
    void SetUp() override { VaxoSetTraceSink(VaxoTraceDiscard, nullptr); }
    void TearDown() override { VaxoSetTraceSink(nullptr, nullptr); }
};

TEST_F(UpdatePlan, OrderAndComparison) {
    const std::vector<tDeviceInfo> tx = {Device(1, 1, "Cam A", 1, 1), Device(1, 2, "Cam B", 2, 2)};
    const std::vector<tDeviceInfo> rx = {Device(0, 3, "Wall", 1, 5),
                                         Device(0, 4, "\xE5\xA4\xA7", 2, 6)};
    // Rows are built from the records themselves, so a cell the test leaves alone compares equal
    // and yields no command. The const_cast only satisfies the array's pointer type.
    auto rows = [](const std::vector<tDeviceInfo>& list) {
        tDeviceArray a{const_cast<tDeviceInfo*>(list.data()), static_cast<int32_t>(list.size())};
        return VaxoRowsOf(a);
    };
    EXPECT_EQ(Describe(Plan(tx, rx, rows(tx), rows(rx))), "")
        << "unchanged rows send nothing, non-ASCII included";

    auto txRows = rows(tx);
    auto rxRows = rows(rx);
    txRows[1].name = "Cam B2";
    txRows[1].group = "7";
    rxRows[0].group = "2";
    rxRows[0].id = " 300";                  // read as 300, the wire takes the low byte
    rxRows[1].name = std::string(33, 'n');  // cut to 32 bytes
    txRows[0].group = "01";                 // texts compare exactly: "01" differs from "1"
    rxRows.push_back({"1", "Ghost", "1", "FFFFFFFFFFFF"});  // no such device: skipped
    // Transmitters come before receivers, rows keep their order, and within a row name precedes
    // group and group precedes ID. The values are those sent: "01" becomes 1, and 300 becomes 300
    // - 256 = 44.
    EXPECT_EQ(
        Describe(Plan(tx, rx, txRows, rxRows)),
        "tx 01 group=1;tx 02 name=Cam B2;tx 02 group=7;rx 03 group=2;rx 03 id=44;rx 04 name=" +
            std::string(32, 'n') + ";");
}

// The plan a progress display counts on: the same commands as a dry run, no trace line and
// no record changed.
TEST_F(UpdatePlan, PlanMatchesTheRunAndLeavesEverythingAlone) {
    std::vector<tDeviceInfo> tx = {Device(1, 1, "Cam A", 1, 1), Device(1, 2, "Cam B", 2, 2)};
    std::vector<tDeviceInfo> rx = {Device(0, 3, "Wall", 1, 5)};
    const tDeviceArray txCopy{tx.data(), static_cast<int32_t>(tx.size())};
    const tDeviceArray rxCopy{rx.data(), static_cast<int32_t>(rx.size())};
    std::vector<tListRow> txRows = VaxoRowsOf(txCopy), rxRows = VaxoRowsOf(rxCopy);
    txRows[1].name = "Cam B2";
    rxRows[0].group = "2";
    rxRows[0].id = "6";
    const std::vector<tDeviceInfo> before = rx;
    TraceCapture trace;
    const auto plan = VaxoPlanUpdate(txRows, rxRows, txCopy, rxCopy).commands();
    EXPECT_EQ(trace.Count(""), 0) << "no trace line";
    EXPECT_EQ(std::memcmp(before.data(), rx.data(), sizeof(tDeviceInfo)), 0);
    EXPECT_EQ(Describe(plan), Describe(Plan(tx, rx, txRows, rxRows)));
    EXPECT_EQ(plan.size(), 3u);
}

// A stop request, made as the second command ends, ends the Update before the third.
TEST_F(UpdatePlan, StopEndsTheUpdateAfterTheCommandInFlight) {
    std::vector<tDeviceInfo> tx = {Device(1, 1, "Cam A", 1, 1), Device(1, 2, "Cam B", 2, 2)};
    tDeviceArray copy{tx.data(), static_cast<int32_t>(tx.size())};
    std::vector<tListRow> rows = VaxoRowsOf(copy);
    // Both assignments belong to the loop body through the comma. Two rows with two changed cells
    // each would make four commands if nothing stopped the run.
    for (auto& row : rows) row.name += "+", row.group = "9";
    tUpdateControl control;
    int heard = 0;
    const auto commands = VaxoRunUpdate(
        rows, {}, &copy, nullptr, true,
        [&](const tUpdateCommand&) {
            // The callback counts finished commands and asks for the stop on the second, so the
            // first row is complete and the second row is never begun.
            if (++heard == 2) VaxoRequestUpdateStop(&control);
        },
        &control);
    EXPECT_EQ(Describe(commands), "tx 01 name=Cam A+;tx 01 group=9;");
    EXPECT_EQ(heard, 2);
}

TEST_F(UpdatePlan, NumbersThatAreNotNumbers) {
    const std::vector<tDeviceInfo> rx = {Device(0, 3, "Wall", 5, 5)};
    std::vector<tListRow> rows = {{"x", "Wall", "70000",
                                   "0000000000"
                                   "03"}};
    // The row must carry the device's own MAC, or it would be skipped as unknown and no command
    // would appear.
    rows[0].mac = VaxoMacText(rx[0].macAddress);
    // 70000 - 65536 = 4464. The ID text "x" reads as 0, which differs from the stored 5 and is
    // therefore sent.
    EXPECT_EQ(Describe(Plan({}, rx, {}, rows)), "rx 03 group=4464;rx 03 id=0;")
        << "70000 cut to 16 bits, text 0";
}

// The rows a mode file or an import hands in, checked before anything is sent.
TEST(ListRowCheck, RefusesWhatTheDeviceCannotTake) {
    // This check is stricter than the reading done by an Update: blanks, signs and trailing
    // letters are refused, as are values the wire would cut, such as 300. Leading zeros and empty
    // cells pass. A MAC with separators is refused here although VaxoParseMac takes it.
    const std::string mac = "001A2B3C4D5E";
    struct Case {
        tListRow row;
        std::string problem;
    } const cases[] = {
        {{"0", "Wall", "65535", mac}, ""},
        {{"255", "Wall", "0", "001a2b3c4d5e"}, ""},
        {{"", "", "", ""}, ""},  // empty cells read as they always have
        {{"007", "Wall", "00012", mac}, ""},
        {{"256", "Wall", "1", mac}, "device ID \"256\" is not a whole number from 0 to 255"},
        {{"300", "Wall", "1", mac}, "device ID \"300\" is not a whole number from 0 to 255"},
        {{"-1", "Wall", "1", mac}, "device ID \"-1\" is not a whole number from 0 to 255"},
        {{" 7", "Wall", "1", mac}, "device ID \" 7\" is not a whole number from 0 to 255"},
        {{"1", "Wall", "abc", mac}, "group \"abc\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "70000", mac}, "group \"70000\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "-5", mac}, "group \"-5\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "+5", mac}, "group \"+5\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "5x", mac}, "group \"5x\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "99999999999999999999", mac},
         "group \"99999999999999999999\" is not a whole number from 0 to 65535"},
        {{"1", "Wall", "5", "00:1A:2B:3C:4D:5E"},
         "MAC \"00:1A:2B:3C:4D:5E\" is not twelve hexadecimal digits"},
        {{"1", "Wall", "5", "001A2B3C4D5G"},
         "MAC \"001A2B3C4D5G\" is not twelve hexadecimal digits"},
        {{"1", "Wall", "5", "001A2B3C4D"}, "MAC \"001A2B3C4D\" is not twelve hexadecimal digits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaxoCheckListRow(c.row), c.problem)
            << c.row.id << "|" << c.row.group << "|" << c.row.mac;
}

TEST_F(UpdatePlan, RowsWithoutDeviceAreTheOnesUpdateSkips) {
    // The tag 0xAB puts letters into the MAC, without which lower-casing it further down would
    // change nothing.
    std::vector<tDeviceInfo> rx = {Device(0, 0xAB, "Wall", 1, 5), Device(0, 4, "Door", 2, 6)};
    const tDeviceArray copy{rx.data(), static_cast<int32_t>(rx.size())};
    std::vector<tListRow> rows = VaxoRowsOf(copy);
    rows.insert(rows.begin(), {"1", "Gone", "1", "FFFFFFFFFFFF"});
    rows.push_back({"1", "Blank", "1", ""});
    // After the insertion at the front, rows[1] is the 0xAB device, so this row differs from a
    // known one only by letter case.
    rows.push_back({"1", "Lower case", "1", rows[1].mac});
    for (auto& c : rows.back().mac) c = static_cast<char>(std::tolower(c));
    // The order is Gone, Wall, Door, Blank, Lower case, so the indexes are 0, 3 and 4. MACs are
    // matched as exact text, and the lower-case one counts as unknown.
    EXPECT_EQ(VaxoRowsWithoutDevice(rows, copy), (std::vector<size_t>{0, 3, 4}));
    EXPECT_EQ(VaxoRowsWithoutDevice(rows, tDeviceArray{}).size(), rows.size());
}

TEST_F(UpdatePlan, MissingDevicesAreNamedByNameElseByMac) {
    const struct {
        std::vector<tListRow> rows;
        std::string notice;
    } cases[] = {
        {{}, ""},
        {{{"1", "Lobby Wall", "1", "00AA00000001"}},
         "1 device of the mode did not answer: Lobby Wall"},
        {{{"1", "Lobby Wall", "1", "00AA00000001"}, {"2", "", "1", "00AA00000002"}},
         "2 devices of the mode did not answer: Lobby Wall, 00AA00000002"},
    };
    for (const auto& c : cases) EXPECT_EQ(VaxoMissingDevicesNotice(c.rows), c.notice);
}

}  // namespace
