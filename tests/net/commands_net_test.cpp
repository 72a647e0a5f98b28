// Every command of both command sets against a device that answers with literal bytes: the
// exact request it receives (code, data, MAC first by MAC) and what the function makes of
// the answer, including answers too short or with a failing status byte.
#include <functional>

#include "net_fixture.h"

namespace {

constexpr int kUntouchedInt = -7;
constexpr uint8_t kUntouchedByte = 0xA5;

// Every output a command can write, preset to values no answer here produces.
struct Outputs {
    int a = kUntouchedInt;
    int b = kUntouchedInt;
    uint16_t word = 0xA5A5;
    uint8_t bytes[64];
    Outputs() { std::memset(bytes, kUntouchedByte, sizeof bytes); }
    bool Untouched() const {
        const Outputs fresh;
        return a == fresh.a && b == fresh.b && word == fresh.word &&
               std::memcmp(bytes, fresh.bytes, sizeof bytes) == 0;
    }
};

using Call = std::function<int(const uint8_t* address, const uint8_t* mac, Outputs& out)>;
using Show = std::function<std::string(const Outputs& out)>;

std::string Int(const Outputs& o) {
    return std::to_string(o.a);
}
std::string Two(const Outputs& o) {
    return std::to_string(o.a) + " " + std::to_string(o.b);
}
std::string Word(const Outputs& o) {
    return std::to_string(o.word);
}
Show Block(size_t n) {
    return [n](const Outputs& o) { return ToHex(o.bytes, n); };
}
std::string Nothing(const Outputs&) {
    return "";
}

struct CommandCase {
    const char* name;
    Call call;
    int code;
    std::string request;  // data after the MAC for by-MAC commands
    std::string answer;
    Show show;
    std::string decoded;
    const char* shortAnswer;  // too short for what is read (or a failing status): -1, untouched
};

const Bytes kBlock = Hex("C0 A8 01 14 FF FF FF 00 C0 A8 01 01");
const Bytes kBlock16 = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
const uint8_t kNewMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::string kName32 = ToHex(Bytes(32, 0x41));

Bytes NameBytes() {
    return Bytes(32, 0x41);
}

class CommandTest : public NetTest {
  protected:
    // Runs each case against device `index` (0 a transmitter, 2 a receiver).
    void Run(const std::vector<CommandCase>& cases, int index, bool byMac) {
        const vaxosim::Device device = sim.core().device(index);
        const Bytes mac(device.mac, device.mac + 6);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            sim.core().clearRequests();
            sim.core().setAnswer(index, c.code, Hex(c.answer));
            Outputs out;
            const uint8_t* address = byMac ? kAllDevices : device.ip;
            ASSERT_EQ(c.call(address, device.mac, out), 0);
            EXPECT_EQ(c.show(out), c.decoded);

            const auto sent = sim.core().requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, c.code);
            EXPECT_EQ(sent[0].tcp, !byMac);
            EXPECT_EQ(sent[0].device, index);
            EXPECT_EQ(ToHex(sent[0].data), ToHex((byMac ? mac : Bytes{}) + Hex(c.request)));

            if (c.shortAnswer) {
                sim.core().setAnswer(index, c.code, Hex(c.shortAnswer));
                Outputs untouched;
                EXPECT_EQ(c.call(address, device.mac, untouched), -1) << "short answer";
                EXPECT_TRUE(untouched.Untouched()) << "short answer wrote " << c.show(untouched);
                // Either cause is named for the person reading it.
                EXPECT_TRUE(VaxoLastError() == VAXO_ERROR_SHORT_ANSWER ||
                            VaxoLastError() == VAXO_ERROR_REFUSED)
                    << VaxoLastErrorText();
            }
        }
    }
};

TEST_F(CommandTest, TransmitterByIp) {
    const std::vector<CommandCase> cases = {
        {"SetDhcpModeByIp on", [](auto ip, auto, auto&) { return VaxoTxSetDhcpModeByIp(ip, 1); }, 1,
         "01", "00", Nothing, "", nullptr},
        {"SetDhcpModeByIp 5 is off",
         [](auto ip, auto, auto&) { return VaxoTxSetDhcpModeByIp(ip, 5); }, 1, "00", "00", Nothing,
         "", nullptr},
        {"SetIpAddressByIp",
         [](auto ip, auto, auto&) { return VaxoTxSetIpAddressByIp(ip, kBlock.data()); }, 3,
         "C0 A8 01 14 FF FF FF 00 C0 A8 01 01", "00", Nothing, "", nullptr},
        {"SetGroupIdByIp", [](auto ip, auto, auto&) { return VaxoTxSetGroupIdByIp(ip, 300); }, 5,
         "01 2C", "00", Nothing, "", nullptr},
        {"SetBaudRate", [](auto ip, auto, auto&) { return VaxoTxSetBaudRate(ip, 115200); }, 7,
         "00 01 C2 00", "00", Nothing, "", nullptr},
        {"SetMacAddress", [](auto ip, auto, auto&) { return VaxoTxSetMacAddress(ip, kNewMac); }, 9,
         "00 1A 2B 3C 4D 5E", "00", Nothing, "", nullptr},
        {"SetParam11", [](auto ip, auto, auto&) { return VaxoTxSetParam11(ip, kBlock16.data()); },
         11, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "00", Nothing, "", nullptr},
        {"GetLinkStatus", [](auto ip, auto, auto& o) { return VaxoTxGetLinkStatus(ip, &o.a); }, 13,
         "00", "00 01", Int, "1", "00"},
        {"GetHdcpStatus", [](auto ip, auto, auto& o) { return VaxoTxGetHdcpStatus(ip, &o.a); }, 15,
         "00", "00 00", Int, "0", "00"},
        {"GetVideoLockStatus",
         [](auto ip, auto, auto& o) { return VaxoTxGetVideoLockStatus(ip, &o.a); }, 17, "00",
         "00 02", Int, "2", ""},
        {"GetGroupIdByIp", [](auto ip, auto, auto& o) { return VaxoTxGetGroupIdByIp(ip, &o.word); },
         19, "00", "00 01 2C", Word, "300", "00 01"},
        {"GetDhcpModeByIp", [](auto ip, auto, auto& o) { return VaxoTxGetDhcpModeByIp(ip, &o.a); },
         21, "00", "00 01", Int, "1", "00"},
        {"GetBaudRate", [](auto ip, auto, auto& o) { return VaxoTxGetBaudRate(ip, &o.a); }, 23,
         "00", "00 00 01 C2 00", Int, "115200", "00 00 01 C2"},
        {"GetIpAddressByIp",
         [](auto ip, auto, auto& o) { return VaxoTxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 C0 A8 01 14 FF FF FF 00 C0 A8 01 01", Block(12), "C0 A8 01 14 FF FF FF 00 C0 A8 01 01",
         "01 C0 A8 01 14 FF FF FF 00 C0 A8 01 01"},
        {"GetIpAddressByIp short",
         [](auto ip, auto, auto& o) { return VaxoTxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 C0 A8 01 14 FF FF FF 00 C0 A8 01 01 EE", Block(12),
         "C0 A8 01 14 FF FF FF 00 C0 A8 01 01", "00 C0 A8 01 14 FF FF FF 00 C0 A8 01"},
        {"GetMacAddress", [](auto ip, auto, auto& o) { return VaxoTxGetMacAddress(ip, o.bytes); },
         27, "00", "00 00 1A 2B 3C 4D 5E", Block(6), "00 1A 2B 3C 4D 5E", "00 00 1A 2B 3C 4D"},
        {"SetDeviceNameByIp",
         [](auto ip, auto, auto&) { return VaxoTxSetDeviceNameByIp(ip, NameBytes().data()); }, 29,
         kName32, "00", Nothing, "", nullptr},
        {"GetDeviceNameByIp",
         [](auto ip, auto, auto& o) { return VaxoTxGetDeviceNameByIp(ip, o.bytes); }, 31, "00",
         kName32, Block(32), kName32, "41 41 41"},
        {"FactoryResetByIp", [](auto ip, auto, auto&) { return VaxoTxFactoryResetByIp(ip); }, 35,
         "00", "00", Nothing, "", nullptr},
        {"GetUpgradeState", [](auto ip, auto, auto& o) { return VaxoTxGetUpgradeState(ip, &o.a); },
         39, "00", "02", Int, "2", ""},
        {"GetParam41", [](auto ip, auto, auto& o) { return VaxoTxGetParam41(ip, o.bytes); }, 41,
         "00", "01 02 03 04 05 06 07 08 09 0A 0B 0C", Block(12),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C", "01 02"},
        {"SetParam43", [](auto ip, auto, auto&) { return VaxoTxSetParam43(ip, kBlock16.data()); },
         43, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "00", Nothing, "", nullptr},
        {"GetParam45", [](auto ip, auto, auto& o) { return VaxoTxGetParam45(ip, o.bytes); }, 45,
         "00", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", Block(16),
         "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "00 11"},
        {"SetStreamingMode multicast",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamingMode(ip, 1); }, 47, "01", "00",
         Nothing, "", nullptr},
        {"SetStreamingMode 2 is unicast",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamingMode(ip, 2); }, 47, "00", "00",
         Nothing, "", nullptr},
        {"GetStreamingMode any nonzero",
         [](auto ip, auto, auto& o) { return VaxoTxGetStreamingMode(ip, &o.a); }, 49, "00", "20",
         Int, "1", ""},
        {"SetParam51", [](auto ip, auto, auto&) { return VaxoTxSetParam51(ip, 0x1234); }, 51, "34",
         "00", Nothing, "", nullptr},
        {"GetParam53", [](auto ip, auto, auto& o) { return VaxoTxGetParam53(ip, &o.word); }, 53,
         "00", "00 07", Word, "7", "00"},
        {"RebootByIp", [](auto ip, auto, auto&) { return VaxoTxRebootByIp(ip); }, 240, "00", "00",
         Nothing, "", nullptr},
        {"SetVideoBitrate", [](auto ip, auto, auto&) { return VaxoTxSetVideoBitrate(ip, 1, 4000); },
         257, "01 0F A0", "00", Nothing, "", nullptr},
        {"SetStreamOutputPath",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamOutputPath(ip, 2); }, 261, "02", "00",
         Nothing, "", nullptr},
        {"SetDownscale HD to SD", [](auto ip, auto, auto&) { return VaxoTxSetDownscale(ip, 1, 2); },
         263, "01 02", "00", Nothing, "", nullptr},
        {"GetVideoBitrate",
         [](auto ip, auto, auto& o) { return VaxoTxGetVideoBitrate(ip, 2, &o.word); }, 265, "02",
         "00 07 D0", Word, "2000", "00 07"},
        {"GetStreamOutputPath",
         [](auto ip, auto, auto& o) { return VaxoTxGetStreamOutputPath(ip, &o.a); }, 267, "00",
         "00 03", Int, "3", "00"},
        {"GetDownscale", [](auto ip, auto, auto& o) { return VaxoTxGetDownscale(ip, &o.a, &o.b); },
         269, "00", "00 02 01", Two, "2 1", "00 02"},
        {"GetFirmwareVersion",
         [](auto ip, auto, auto& o) { return VaxoTxGetFirmwareVersion(ip, o.bytes); }, 271, "00",
         kName32 + ToHex(Bytes(32, 0x42)), Block(64), kName32 + " " + ToHex(Bytes(32, 0x42)),
         "41 41 41 41"},
        {"WriteData",
         [](auto ip, auto, auto&) {
             const Bytes d = Hex("AA BB");
             return VaxoTxWriteData(ip, d.data(), 2);
         },
         498, "00 00 00 02 AA BB", "00", Nothing, "", nullptr},
    };
    Run(cases, 0, false);
}

TEST_F(CommandTest, ReceiverByIp) {
    const std::vector<CommandCase> cases = {
        {"SetDhcpModeByIp", [](auto ip, auto, auto&) { return VaxoRxSetDhcpModeByIp(ip, 1); }, 1,
         "01", "00", Nothing, "", nullptr},
        {"SetIpAddressByIp",
         [](auto ip, auto, auto&) { return VaxoRxSetIpAddressByIp(ip, kBlock.data()); }, 3,
         "C0 A8 01 14 FF FF FF 00 C0 A8 01 01", "00", Nothing, "", nullptr},
        {"SetGroupIdByIp", [](auto ip, auto, auto&) { return VaxoRxSetGroupIdByIp(ip, 2); }, 5,
         "00 02", "00", Nothing, "", nullptr},
        {"SetBaudRate", [](auto ip, auto, auto&) { return VaxoRxSetBaudRate(ip, 9600); }, 7,
         "00 00 25 80", "00", Nothing, "", nullptr},
        {"SetMacAddress", [](auto ip, auto, auto&) { return VaxoRxSetMacAddress(ip, kNewMac); }, 9,
         "00 1A 2B 3C 4D 5E", "00", Nothing, "", nullptr},
        {"SetParam11", [](auto ip, auto, auto&) { return VaxoRxSetParam11(ip, kBlock16.data()); },
         11, ToHex(kBlock16), "00", Nothing, "", nullptr},
        {"GetLinkStatus", [](auto ip, auto, auto& o) { return VaxoRxGetLinkStatus(ip, &o.a); }, 13,
         "00", "00 01", Int, "1", "00"},
        {"GetHdcpStatus", [](auto ip, auto, auto& o) { return VaxoRxGetHdcpStatus(ip, &o.a); }, 15,
         "00", "00 01", Int, "1", "00"},
        {"GetVideoLockStatus",
         [](auto ip, auto, auto& o) { return VaxoRxGetVideoLockStatus(ip, &o.a); }, 17, "00",
         "00 00", Int, "0", "00"},
        {"GetGroupIdByIp", [](auto ip, auto, auto& o) { return VaxoRxGetGroupIdByIp(ip, &o.word); },
         19, "00", "00 00 02", Word, "2", "00 00"},
        {"GetDhcpModeByIp", [](auto ip, auto, auto& o) { return VaxoRxGetDhcpModeByIp(ip, &o.a); },
         21, "00", "00 00", Int, "0", "00"},
        {"GetBaudRate", [](auto ip, auto, auto& o) { return VaxoRxGetBaudRate(ip, &o.a); }, 23,
         "00", "00 00 00 25 80", Int, "9600", "00 00 00"},
        {"GetIpAddressByIp",
         [](auto ip, auto, auto& o) { return VaxoRxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "FF C0 A8 01 14 FF FF FF 00 C0 A8 01 01"},
        {"GetMacAddress", [](auto ip, auto, auto& o) { return VaxoRxGetMacAddress(ip, o.bytes); },
         27, "00", "00 00 1A 2B 3C 4D 5E", Block(6), "00 1A 2B 3C 4D 5E", "00 00"},
        {"SetDeviceNameByIp",
         [](auto ip, auto, auto&) { return VaxoRxSetDeviceNameByIp(ip, NameBytes().data()); }, 29,
         kName32, "00", Nothing, "", nullptr},
        {"GetDeviceNameByIp",
         [](auto ip, auto, auto& o) { return VaxoRxGetDeviceNameByIp(ip, o.bytes); }, 31, "00",
         kName32, Block(32), kName32, ""},
        {"FactoryResetByIp", [](auto ip, auto, auto&) { return VaxoRxFactoryResetByIp(ip); }, 35,
         "00", "00", Nothing, "", nullptr},
        {"GetUpgradeState", [](auto ip, auto, auto& o) { return VaxoRxGetUpgradeState(ip, &o.a); },
         39, "00", "01", Int, "1", ""},
        {"GetParam41", [](auto ip, auto, auto& o) { return VaxoRxGetParam41(ip, o.bytes); }, 41,
         "00", "01 02 03 04 05 06 07 08 09 0A 0B 0C", Block(12),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C", "01"},
        {"SetParam43", [](auto ip, auto, auto&) { return VaxoRxSetParam43(ip, kBlock16.data()); },
         43, ToHex(kBlock16), "00", Nothing, "", nullptr},
        {"GetParam45", [](auto ip, auto, auto& o) { return VaxoRxGetParam45(ip, o.bytes); }, 45,
         "00", ToHex(kBlock16), Block(16), ToHex(kBlock16), "00"},
        {"SetStreamingMode", [](auto ip, auto, auto&) { return VaxoRxSetStreamingMode(ip, 1); }, 47,
         "01", "00", Nothing, "", nullptr},
        {"GetStreamingMode zero",
         [](auto ip, auto, auto& o) { return VaxoRxGetStreamingMode(ip, &o.a); }, 49, "00", "00",
         Int, "0", ""},
        {"SetParam51", [](auto ip, auto, auto&) { return VaxoRxSetParam51(ip, 0x1FF); }, 51, "FF",
         "00", Nothing, "", nullptr},
        {"GetParam53", [](auto ip, auto, auto& o) { return VaxoRxGetParam53(ip, &o.word); }, 53,
         "00", "00 09", Word, "9", "00"},
        {"RebootByIp", [](auto ip, auto, auto&) { return VaxoRxRebootByIp(ip); }, 240, "00", "00",
         Nothing, "", nullptr},
        {"SetScreenMode off", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 0); }, 257,
         "00", "00", Nothing, "", nullptr},
        {"SetScreenMode 5 is off", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 5); },
         257, "00", "00", Nothing, "", nullptr},
        {"SetScreenMode on", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 1); }, 257,
         "01", "00", Nothing, "", nullptr},
        {"GetParam259", [](auto ip, auto, auto& o) { return VaxoRxGetParam259(ip, &o.a); }, 259,
         "00", "00 09", Int, "9", "00"},
        {"GetScreenMode", [](auto ip, auto, auto& o) { return VaxoRxGetScreenMode(ip, &o.a); }, 261,
         "00", "00 01", Int, "1", "00"},
        {"GetTxIpAddress", [](auto ip, auto, auto& o) { return VaxoRxGetTxIpAddress(ip, o.bytes); },
         263, "00", "C0 A8 01 14", Block(4), "C0 A8 01 14", "C0 A8 01"},
        {"SetInfoDisplayMode", [](auto ip, auto, auto&) { return VaxoRxSetInfoDisplayMode(ip, 2); },
         265, "02", "00", Nothing, "", nullptr},
        {"GetInfoDisplayMode",
         [](auto ip, auto, auto& o) { return VaxoRxGetInfoDisplayMode(ip, &o.a); }, 267, "00", "01",
         Int, "1", ""},
        {"GetFirmwareVersion",
         [](auto ip, auto, auto& o) { return VaxoRxGetFirmwareVersion(ip, o.bytes); }, 269, "00",
         kName32, Block(32), kName32, "41"},
        {"WriteData",
         [](auto ip, auto, auto&) {
             const Bytes d = Hex("01");
             return VaxoRxWriteData(ip, d.data(), 1);
         },
         498, "00 00 00 01 01", "00", Nothing, "", nullptr},
    };
    Run(cases, 2, false);
}

TEST_F(CommandTest, TransmitterByMac) {
    const std::vector<CommandCase> cases = {
        {"SetGroupId", [](auto t, auto mac, auto&) { return VaxoTxSetGroupId(t, 300, mac); }, 80,
         "01 2C", "00", Nothing, "", nullptr},
        {"GetGroupId", [](auto t, auto mac, auto& o) { return VaxoTxGetGroupId(t, &o.word, mac); },
         82, "", "00 01 2C", Word, "300", "00 01"},
        {"SetDeviceName",
         [](auto t, auto mac, auto&) { return VaxoTxSetDeviceName(t, NameBytes().data(), mac); },
         84, kName32, "00", Nothing, "", nullptr},
        {"GetDeviceName",
         [](auto t, auto mac, auto& o) { return VaxoTxGetDeviceName(t, o.bytes, mac); }, 86, "",
         kName32, Block(32), kName32, "41 41"},
        {"SetDeviceId", [](auto t, auto mac, auto&) { return VaxoTxSetDeviceId(t, 0x107, mac); },
         88, "07", "00", Nothing, "", nullptr},
        {"GetDeviceId",
         [](auto t, auto mac, auto& o) { return VaxoTxGetDeviceId(t, &o.word, mac); }, 90, "",
         "00 07", Word, "7", "00"},
    };
    Run(cases, 0, true);
}

TEST_F(CommandTest, ReceiverByMac) {
    const std::vector<CommandCase> cases = {
        {"SetGroupId", [](auto t, auto mac, auto&) { return VaxoRxSetGroupId(t, 2, mac); }, 80,
         "00 02", "00", Nothing, "", nullptr},
        {"GetGroupId", [](auto t, auto mac, auto& o) { return VaxoRxGetGroupId(t, &o.word, mac); },
         82, "", "00 00 02", Word, "2", "00"},
        {"SetDeviceName",
         [](auto t, auto mac, auto&) { return VaxoRxSetDeviceName(t, NameBytes().data(), mac); },
         84, kName32, "00", Nothing, "", nullptr},
        {"GetDeviceName",
         [](auto t, auto mac, auto& o) { return VaxoRxGetDeviceName(t, o.bytes, mac); }, 86, "",
         kName32, Block(32), kName32, ""},
        {"SetDeviceId", [](auto t, auto mac, auto&) { return VaxoRxSetDeviceId(t, 7, mac); }, 88,
         "07", "00", Nothing, "", nullptr},
        {"GetDeviceId",
         [](auto t, auto mac, auto& o) { return VaxoRxGetDeviceId(t, &o.word, mac); }, 90, "",
         "00 07", Word, "7", "00"},
        {"SetIpAddress",
         [](auto t, auto mac, auto&) { return VaxoRxSetIpAddress(t, kBlock.data(), mac); }, 92,
         ToHex(kBlock), "00", Nothing, "", nullptr},
        {"GetIpAddress",
         [](auto t, auto mac, auto& o) { return VaxoRxGetIpAddress(t, o.bytes, mac); }, 94, "",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "FF C0 A8 01 14 FF FF FF 00 C0 A8 01 01"},
        {"GetDhcpMode", [](auto t, auto mac, auto& o) { return VaxoRxGetDhcpMode(t, &o.a, mac); },
         96, "", "00 01", Int, "1", "00"},
        {"SetDhcpMode", [](auto t, auto mac, auto&) { return VaxoRxSetDhcpMode(t, 1, mac); }, 98,
         "01", "00", Nothing, "", nullptr},
        {"Reboot", [](auto t, auto mac, auto&) { return VaxoRxReboot(t, mac); }, 100, "", "00",
         Nothing, "", nullptr},
        {"FactoryReset", [](auto t, auto mac, auto&) { return VaxoRxFactoryReset(t, mac); }, 102,
         "", "00", Nothing, "", nullptr},
        {"Command104", [](auto t, auto mac, auto&) { return VaxoRxCommand104(t, mac); }, 104, "",
         "00", Nothing, "", nullptr},
        {"SetParam108", [](auto t, auto mac, auto&) { return VaxoRxSetParam108(t, 0x1234, mac); },
         108, "12 34", "00", Nothing, "", nullptr},
    };
    Run(cases, 2, true);
}

// The 259 record: status, a 4-byte value, k entries of 128 bytes of which at most 5 are kept.
TEST_F(CommandTest, TransmitterParam259) {
    auto answer = [](int status, int k, int present) {
        Bytes d = {static_cast<uint8_t>(status), 0xDE, 0xAD, 0xBE, 0xEF, static_cast<uint8_t>(k)};
        for (int i = 0; i < present; ++i) d.insert(d.end(), 128, static_cast<uint8_t>(i + 1));
        return d;
    };
    const vaxosim::Device tx = sim.core().device(0);
    struct Case {
        const char* name;
        Bytes answer;
        int result;
        int extra;
    } const cases[] = {
        {"one entry", answer(0, 1, 1), 0, 0},
        {"seven entries, four extra kept", answer(0, 7, 7), 0, 4},
        {"three entries", answer(0, 3, 3), 0, 2},
        {"status not 0", answer(1, 1, 1), -1, 0},
        {"no entries", answer(0, 0, 0), -1, 0},
        {"entries announced but missing", answer(0, 3, 2), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.core().setAnswer(0, 259, c.answer);
        tTxParam259 out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_EQ(VaxoTxGetParam259(tx.ip, &out), c.result);
        if (c.result != 0) {
            EXPECT_EQ(out.extraCount, static_cast<int32_t>(0xA5A5A5A5)) << "untouched";
            continue;
        }
        EXPECT_EQ(ToHex(out.value, 4), "DE AD BE EF");
        EXPECT_EQ(out.firstEntry[127], 1);
        EXPECT_EQ(out.extraCount, c.extra);
        for (int i = 0; i < c.extra; ++i) EXPECT_EQ(out.extraEntries[i][0], i + 2);
    }
}

TEST_F(CommandTest, ReadAndWriteDataBlocks) {
    const vaxosim::Device rx = sim.core().device(2);
    struct Case {
        const char* name;
        const char* answer;
        int result;
        const char* data;  // null: outputs null and 0
    } const cases[] = {
        {"three bytes", "00 00 00 03 01 02 03", 0, "01 02 03"},
        {"extra bytes after the block", "00 00 00 02 01 02 03", 0, "01 02"},
        {"empty block", "00 00 00 00", 0, nullptr},
        {"length beyond the answer", "00 00 00 09 01 02", -1, nullptr},
        {"negative length", "FF FF FF FF 01 02", -1, nullptr},
        {"largest length: no overflow past the answer", "7F FF FF FF", -1, nullptr},
        {"no length at all", "00 00", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool tx : {false, true}) {
            sim.core().setAnswer(tx ? 0 : 2, 500, Hex(c.answer));
            uint8_t sentinel = 0;
            uint8_t* data = &sentinel;
            int length = -5;
            const int result = tx ? VaxoTxReadData(sim.core().device(0).ip, &data, &length)
                                  : VaxoRxReadData(rx.ip, &data, &length);
            EXPECT_EQ(result, c.result);
            if (c.data) {
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(ToHex(data, static_cast<size_t>(length)), c.data);
                std::free(data);
            } else {
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(length, 0);
            }
        }
    }

    // Nothing to write: nothing sent.
    sim.core().clearRequests();
    const uint8_t byte = 1;
    EXPECT_EQ(VaxoRxWriteData(rx.ip, nullptr, 4), 0);
    EXPECT_EQ(VaxoRxWriteData(rx.ip, &byte, 0), 0);
    EXPECT_EQ(VaxoTxWriteData(rx.ip, &byte, -1), 0);
    EXPECT_TRUE(sim.core().requests().empty());
}

}  // namespace
