// Every command of both command sets, by IP and by MAC, without sockets: the exchange hook
// stands in for the device, records the request each command sends and answers it with
// literal bytes. Each row is checked byte for byte against the wire format (code, data, the MAC
// first by MAC, the transport), then made to fail in every way an exchange can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/internal/vaxo_exchange_hook.h"
#include "protocol/vaxo_protocol.h"
#include "tests/trace_capture.h"
#include "tests/unit/test_bytes.h"

namespace {

const uint8_t kIp[4] = {192, 168, 1, 20};
// The by-MAC commands are sent to this broadcast address; the MAC at the front of their data tells
// which device is meant.
const uint8_t kAll[4] = {255, 255, 255, 255};
const uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// What the stand-in device was asked and how it answers.
struct FakeDevice {
    // The members from here to `byIp` are written by the hook and read by the tests. Those after
    // them are set by the tests and read by the hook.
    int calls = 0;
    Bytes target;
    int code = 0;
    int expectedCode = 0;
    Bytes data;
    // This and `byIp` start at -1, which is neither 0 nor 1, so a hook that was never called
    // cannot pass the transport checks.
    int useTcp = -1;
    int byIp = -1;

    bool unsent = false;  // the request cannot be sent
    int answerCode = 0;   // 0: the code the exchange waits for
    Bytes answer;
};
// Global because the hook is a plain function without a user pointer. Answers() puts it back to
// its defaults before each command.
FakeDevice g_device;

// Takes the place of the whole exchange. It records the request first, so that a request which
// then fails can still be checked, and afterwards acts out the failure or the answer that the test
// has set.
int Answer(const uint8_t target[4], const tCommandSet* command, tRecvCommandSet* response,
           int expectedCode, int useTcp, int byIp) {
    FakeDevice& d = g_device;
    ++d.calls;
    d.target.assign(target, target + 4);
    d.code = command->code;
    d.expectedCode = expectedCode;
    // Copied, because the tests look at the data only after the command has returned.
    d.data.assign(command->data, command->data + command->length);
    d.useTcp = useTcp;
    d.byIp = byIp;
    if (d.unsent) {
        // With the hook in place nothing is really sent, so the cause that goes with a failed send
        // has to be set here.
        VaxoSetLastError(VAXO_ERROR_SEND, "cannot reach %u.%u.%u.%u:9001", target[0], target[1],
                         target[2], target[3]);
        return -1;
    }
    // With 0 the answer carries the code the command waits for. A test sets another value to act
    // out silence, an error code, a corrupt header or a foreign answer.
    response->code = d.answerCode ? d.answerCode : expectedCode;
    // Exactly the answer's size, so a read past it shows under the sanitizers.
    if (!d.answer.empty()) {
        // The hook keeps no pointer to this block; from here on it belongs to whoever receives the
        // response.
        response->data = static_cast<uint8_t*>(std::malloc(d.answer.size()));
        std::memcpy(response->data, d.answer.data(), d.answer.size());
    }
    // An empty answer gives length 0 and leaves `data` as the caller had set it.
    response->length = static_cast<int32_t>(d.answer.size());
    return 0;
}

// No row decodes to -7, so an output that still holds it was not written.
constexpr int kUntouchedInt = -7;
constexpr uint8_t kUntouchedByte = 0xA5;

// Every output a command can write, preset to values no answer here produces.
struct Outputs {
    // One object serves all commands: the integers, the word and the byte block cover the kinds of
    // output in the tables, and a command's lambda passes on the ones it needs.
    int a = kUntouchedInt;
    int b = kUntouchedInt;
    uint16_t word = 0xA5A5;
    // Large enough for the longest block read here, the transmitter's firmware version of 64
    // bytes.
    uint8_t bytes[64];
    Outputs() { std::memset(bytes, kUntouchedByte, sizeof bytes); }
    // Compares with a newly made object, so the preset values are written down in one place. All
    // 64 bytes are looked at, so a partly copied block is noticed too.
    bool Untouched() const {
        const Outputs fresh;
        return a == fresh.a && b == fresh.b && word == fresh.word &&
               std::memcmp(bytes, fresh.bytes, sizeof bytes) == 0;
    }
};

using Call = std::function<int(const uint8_t* target, const uint8_t* mac, Outputs& out)>;
using Show = std::function<std::string(const Outputs& out)>;

// This and the functions after it turn the outputs a command should have written into the text
// that a row gives as `decoded`.
std::string Int(const Outputs& o) {
    return std::to_string(o.a);
}
std::string Two(const Outputs& o) {
    return std::to_string(o.a) + " " + std::to_string(o.b);
}
std::string Word(const Outputs& o) {
    return std::to_string(o.word);
}
// Returns a function that remembers `n`. Only the first `n` bytes are shown, as the rest still
// hold their preset value.
Show Block(size_t n) {
    return [n](const Outputs& o) { return ToHex(o.bytes, n); };
}
// For commands without outputs; their rows give an empty `decoded`.
std::string Nothing(const Outputs&) {
    return "";
}

// One row of a table. Run() uses it for the good exchange, then for each failure in kFailures and,
// if the row has one, for the bad answer.
struct CommandCase {
    const char* name;
    Call call;
    // The code of the request. The answer is expected under the next higher number.
    int code;
    std::string request;  // the data after the MAC for by-MAC commands
    // Hex text of the answer's data that makes the command succeed. It is used again for the
    // failures, where it must not be decoded.
    std::string answer;
    Show show;
    std::string decoded;
    const char* badAnswer;  // null: nothing is read; else an answer the command must refuse
    int badAnswerError;     // ... and the cause it names
};

constexpr int kShort = VAXO_ERROR_SHORT_ANSWER;
constexpr int kRefused = VAXO_ERROR_REFUSED;

const Bytes kBlock = Hex("C0 A8 01 14 FF FF FF 00 C0 A8 01 01");
const Bytes kBlock16 = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
const uint8_t kNewMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
// The parentheses matter: they make 32 bytes of 41, while braces would make a list of the two
// numbers. No zero ends the name, so the whole field has to travel.
const Bytes kName = Bytes(32, 0x41);
const std::string kName32 = ToHex(kName);

// How an exchange can fail, and the cause each leaves.
struct Failure {
    // Names the failure in the test output, below the name of the command.
    const char* name;
    bool unsent;
    int answerCode;
    int error;
};
// In the last row 0x1234 is 4660, a code that no command in the tables waits for, so the answer
// has to count as one to another request.
const Failure kFailures[] = {
    {"not sent", true, 0, VAXO_ERROR_SEND},
    {"no answer", false, VAXO_CODE_NO_RESPONSE, VAXO_ERROR_NO_ANSWER},
    {"device error code", false, VAXO_CODE_DEVICE_ERROR, VAXO_ERROR_DEVICE},
    {"corrupt header", false, VAXO_CODE_BAD_HEADER, VAXO_ERROR_BAD_HEADER},
    {"answer to another request", false, 0x1234, VAXO_ERROR_OTHER_CODES},
};

class CommandTables : public ::testing::Test {
  protected:
    void SetUp() override {
        Answers("");
        VaxoSetExchangeHook(Answer);
    }
    void TearDown() override { VaxoSetExchangeHook(nullptr); }

    // The stand-in answers the next request with `answer` under the code asked for.
    static void Answers(const std::string& answer) {
        // Also clears the recorded request and any failure set before. Tests that want a failure
        // must therefore set `unsent` or `answerCode` after calling Answers().
        g_device = FakeDevice{};
        g_device.answer = Hex(answer);
        // Otherwise the cause left by the previous command could pass for that of the next one.
        VaxoClearLastError();
    }

    // Puts each row through a good exchange, checking request and decoded answer, and then through
    // the failures. `byMac` selects the addressing, and with it the target, the transport and
    // whether the MAC leads the data.
    static void Run(const std::vector<CommandCase>& cases, bool byMac) {
        const uint8_t* target = byMac ? kAll : kIp;
        // By MAC, setting group 300 sends 00 1A 2B 3C 4D 5E 01 2C: the six bytes of the MAC, then
        // the row's own data. By IP nothing is put in front.
        const Bytes macFirst = byMac ? Bytes(kMac, kMac + 6) : Bytes{};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Answers(c.answer);
            Outputs out;
            // If this fails the rest of the table is skipped, as nothing useful could be said
            // about the outputs.
            ASSERT_EQ(c.call(target, kMac, out), 0) << VaxoLastErrorText();
            EXPECT_EQ(c.show(out), c.decoded);
            // Exactly one exchange: a command that asks again on its own would fail here.
            EXPECT_EQ(g_device.calls, 1);
            EXPECT_EQ(g_device.code, c.code);
            // For example, the link status is asked for with code 13 and answered with 14.
            EXPECT_EQ(g_device.expectedCode, c.code + 1);
            // By IP the commands use TCP. By MAC they are broadcast, which TCP cannot do, so they
            // use UDP.
            EXPECT_EQ(g_device.useTcp, byMac ? 0 : 1);
            EXPECT_EQ(g_device.byIp, byMac ? 0 : 1);
            EXPECT_EQ(ToHex(g_device.target), ToHex(target, 4));
            EXPECT_EQ(ToHex(g_device.data), ToHex(macFirst + Hex(c.request)));

            // A failure must return -1, leave the outputs as they were and name its own cause, for
            // each command and not just for one.
            for (const Failure& f : kFailures) {
                SCOPED_TRACE(f.name);
                // The data is the good answer again. A command that decoded it without looking at
                // the result of the exchange would write to the outputs and be caught.
                Answers(c.answer);
                g_device.unsent = f.unsent;
                g_device.answerCode = f.answerCode;
                Outputs untouched;
                // `untouched` is new in each round, so a write in an earlier round cannot hide or
                // cause a failure.
                EXPECT_EQ(c.call(target, kMac, untouched), -1);
                EXPECT_TRUE(untouched.Untouched()) << "wrote " << c.show(untouched);
                EXPECT_EQ(VaxoLastError(), f.error) << VaxoLastErrorText();
            }
            if (c.badAnswer) {
                SCOPED_TRACE(std::string("answer ") + c.badAnswer);
                // This answer comes under the right code, so the exchange itself succeeds and only
                // the check of the contents can refuse it.
                Answers(c.badAnswer);
                Outputs untouched;
                EXPECT_EQ(c.call(target, kMac, untouched), -1);
                EXPECT_TRUE(untouched.Untouched()) << "wrote " << c.show(untouched);
                EXPECT_EQ(VaxoLastError(), c.badAnswerError) << VaxoLastErrorText();
            }
        }
    }

    TraceCapture trace;
};

// Numbers go out with the high byte first: group 300 is 01 2C and baud rate 115200 is 00 01 C2 00.
// Many answers put one byte before the value, so 00 01 2C reads as 300, but not all do: the
// upgrade state is the first byte itself. Some rows pin how unusual arguments are sent, such as
// DHCP mode 5 as 00 and 0x1234 in SetParam51 as its low byte 34.
TEST_F(CommandTables, TransmitterByIp) {
    const std::vector<CommandCase> cases = {
        {"SetDhcpModeByIp on", [](auto ip, auto, auto&) { return VaxoTxSetDhcpModeByIp(ip, 1); }, 1,
         "01", "00", Nothing, "", nullptr, 0},
        {"SetDhcpModeByIp 5 is off",
         [](auto ip, auto, auto&) { return VaxoTxSetDhcpModeByIp(ip, 5); }, 1, "00", "00", Nothing,
         "", nullptr, 0},
        {"SetIpAddressByIp",
         [](auto ip, auto, auto&) { return VaxoTxSetIpAddressByIp(ip, kBlock.data()); }, 3,
         ToHex(kBlock), "00", Nothing, "", nullptr, 0},
        {"SetGroupIdByIp", [](auto ip, auto, auto&) { return VaxoTxSetGroupIdByIp(ip, 300); }, 5,
         "01 2C", "00", Nothing, "", nullptr, 0},
        {"SetBaudRate", [](auto ip, auto, auto&) { return VaxoTxSetBaudRate(ip, 115200); }, 7,
         "00 01 C2 00", "00", Nothing, "", nullptr, 0},
        {"SetMacAddress", [](auto ip, auto, auto&) { return VaxoTxSetMacAddress(ip, kNewMac); }, 9,
         "00 1A 2B 3C 4D 5F", "00", Nothing, "", nullptr, 0},
        {"SetParam11", [](auto ip, auto, auto&) { return VaxoTxSetParam11(ip, kBlock16.data()); },
         11, ToHex(kBlock16), "00", Nothing, "", nullptr, 0},
        {"GetLinkStatus", [](auto ip, auto, auto& o) { return VaxoTxGetLinkStatus(ip, &o.a); }, 13,
         "00", "00 01", Int, "1", "00", kShort},
        {"GetHdcpStatus", [](auto ip, auto, auto& o) { return VaxoTxGetHdcpStatus(ip, &o.a); }, 15,
         "00", "00 00", Int, "0", "00", kShort},
        {"GetVideoLockStatus",
         [](auto ip, auto, auto& o) { return VaxoTxGetVideoLockStatus(ip, &o.a); }, 17, "00",
         "00 02", Int, "2", "", kShort},
        {"GetGroupIdByIp", [](auto ip, auto, auto& o) { return VaxoTxGetGroupIdByIp(ip, &o.word); },
         19, "00", "00 01 2C", Word, "300", "00 01", kShort},
        {"GetDhcpModeByIp", [](auto ip, auto, auto& o) { return VaxoTxGetDhcpModeByIp(ip, &o.a); },
         21, "00", "00 01", Int, "1", "00", kShort},
        {"GetBaudRate", [](auto ip, auto, auto& o) { return VaxoTxGetBaudRate(ip, &o.a); }, 23,
         "00", "00 00 01 C2 00", Int, "115200", "00 00 01 C2", kShort},
        {"GetIpAddressByIp",
         [](auto ip, auto, auto& o) { return VaxoTxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "01 C0 A8 01 14 FF FF FF 00 C0 A8 01 01",
         kRefused},
        {"GetIpAddressByIp short",
         [](auto ip, auto, auto& o) { return VaxoTxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 " + ToHex(kBlock) + " EE", Block(12), ToHex(kBlock),
         "00 C0 A8 01 14 FF FF FF 00 C0 A8 01", kShort},
        {"GetMacAddress", [](auto ip, auto, auto& o) { return VaxoTxGetMacAddress(ip, o.bytes); },
         27, "00", "00 00 1A 2B 3C 4D 5E", Block(6), "00 1A 2B 3C 4D 5E", "00 00 1A 2B 3C 4D",
         kShort},
        {"SetDeviceNameByIp",
         [](auto ip, auto, auto&) { return VaxoTxSetDeviceNameByIp(ip, kName.data()); }, 29,
         kName32, "00", Nothing, "", nullptr, 0},
        {"GetDeviceNameByIp",
         [](auto ip, auto, auto& o) { return VaxoTxGetDeviceNameByIp(ip, o.bytes); }, 31, "00",
         kName32, Block(32), kName32, "41 41 41", kShort},
        {"FactoryResetByIp", [](auto ip, auto, auto&) { return VaxoTxFactoryResetByIp(ip); }, 35,
         "00", "00", Nothing, "", nullptr, 0},
        {"GetUpgradeState", [](auto ip, auto, auto& o) { return VaxoTxGetUpgradeState(ip, &o.a); },
         39, "00", "02", Int, "2", "", kShort},
        {"GetParam41", [](auto ip, auto, auto& o) { return VaxoTxGetParam41(ip, o.bytes); }, 41,
         "00", "01 02 03 04 05 06 07 08 09 0A 0B 0C", Block(12),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C", "01 02", kShort},
        {"SetParam43", [](auto ip, auto, auto&) { return VaxoTxSetParam43(ip, kBlock16.data()); },
         43, ToHex(kBlock16), "00", Nothing, "", nullptr, 0},
        {"GetParam45", [](auto ip, auto, auto& o) { return VaxoTxGetParam45(ip, o.bytes); }, 45,
         "00", ToHex(kBlock16), Block(16), ToHex(kBlock16), "00 11", kShort},
        {"SetStreamingMode multicast",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamingMode(ip, 1); }, 47, "01", "00",
         Nothing, "", nullptr, 0},
        {"SetStreamingMode 2 is unicast",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamingMode(ip, 2); }, 47, "00", "00",
         Nothing, "", nullptr, 0},
        {"GetStreamingMode any nonzero",
         [](auto ip, auto, auto& o) { return VaxoTxGetStreamingMode(ip, &o.a); }, 49, "00", "20",
         Int, "1", "", kShort},
        {"SetParam51", [](auto ip, auto, auto&) { return VaxoTxSetParam51(ip, 0x1234); }, 51, "34",
         "00", Nothing, "", nullptr, 0},
        {"GetParam53", [](auto ip, auto, auto& o) { return VaxoTxGetParam53(ip, &o.word); }, 53,
         "00", "00 07", Word, "7", "00", kShort},
        {"RebootByIp", [](auto ip, auto, auto&) { return VaxoTxRebootByIp(ip); }, 240, "00", "00",
         Nothing, "", nullptr, 0},
        {"SetVideoBitrate", [](auto ip, auto, auto&) { return VaxoTxSetVideoBitrate(ip, 1, 4000); },
         257, "01 0F A0", "00", Nothing, "", nullptr, 0},
        {"SetStreamOutputPath",
         [](auto ip, auto, auto&) { return VaxoTxSetStreamOutputPath(ip, 2); }, 261, "02", "00",
         Nothing, "", nullptr, 0},
        {"SetDownscale HD to SD", [](auto ip, auto, auto&) { return VaxoTxSetDownscale(ip, 1, 2); },
         263, "01 02", "00", Nothing, "", nullptr, 0},
        {"GetVideoBitrate",
         [](auto ip, auto, auto& o) { return VaxoTxGetVideoBitrate(ip, 2, &o.word); }, 265, "02",
         "00 07 D0", Word, "2000", "00 07", kShort},
        {"GetStreamOutputPath",
         [](auto ip, auto, auto& o) { return VaxoTxGetStreamOutputPath(ip, &o.a); }, 267, "00",
         "00 03", Int, "3", "00", kShort},
        {"GetDownscale", [](auto ip, auto, auto& o) { return VaxoTxGetDownscale(ip, &o.a, &o.b); },
         269, "00", "00 02 01", Two, "2 1", "00 02", kShort},
        {"GetFirmwareVersion",
         [](auto ip, auto, auto& o) { return VaxoTxGetFirmwareVersion(ip, o.bytes); }, 271, "00",
         kName32 + ToHex(Bytes(32, 0x42)), Block(64), kName32 + " " + ToHex(Bytes(32, 0x42)),
         "41 41 41 41", kShort},
        {"WriteData",
         [](auto ip, auto, auto&) {
             // The command puts the length in front as four bytes, so these two bytes are sent as
             // 00 00 00 02 AA BB.
             const Bytes d = Hex("AA BB");
             return VaxoTxWriteData(ip, d.data(), 2);
         },
         498, "00 00 00 02 AA BB", "00", Nothing, "", nullptr, 0},
    };
    Run(cases, false);
}

// Below 256 the codes match the transmitter's, but above it the same number can mean something
// else: 257 sets the bitrate there and the screen mode here, and 269 reads the downscale setting
// there and the firmware version here. The rows are therefore written out for both kinds. The
// version also differs in size, 32 bytes here against 64.
TEST_F(CommandTables, ReceiverByIp) {
    const std::vector<CommandCase> cases = {
        {"SetDhcpModeByIp", [](auto ip, auto, auto&) { return VaxoRxSetDhcpModeByIp(ip, 1); }, 1,
         "01", "00", Nothing, "", nullptr, 0},
        {"SetIpAddressByIp",
         [](auto ip, auto, auto&) { return VaxoRxSetIpAddressByIp(ip, kBlock.data()); }, 3,
         ToHex(kBlock), "00", Nothing, "", nullptr, 0},
        {"SetGroupIdByIp", [](auto ip, auto, auto&) { return VaxoRxSetGroupIdByIp(ip, 2); }, 5,
         "00 02", "00", Nothing, "", nullptr, 0},
        {"SetBaudRate", [](auto ip, auto, auto&) { return VaxoRxSetBaudRate(ip, 9600); }, 7,
         "00 00 25 80", "00", Nothing, "", nullptr, 0},
        {"SetMacAddress", [](auto ip, auto, auto&) { return VaxoRxSetMacAddress(ip, kNewMac); }, 9,
         "00 1A 2B 3C 4D 5F", "00", Nothing, "", nullptr, 0},
        {"SetParam11", [](auto ip, auto, auto&) { return VaxoRxSetParam11(ip, kBlock16.data()); },
         11, ToHex(kBlock16), "00", Nothing, "", nullptr, 0},
        {"GetLinkStatus", [](auto ip, auto, auto& o) { return VaxoRxGetLinkStatus(ip, &o.a); }, 13,
         "00", "00 01", Int, "1", "00", kShort},
        {"GetHdcpStatus", [](auto ip, auto, auto& o) { return VaxoRxGetHdcpStatus(ip, &o.a); }, 15,
         "00", "00 01", Int, "1", "00", kShort},
        {"GetVideoLockStatus",
         [](auto ip, auto, auto& o) { return VaxoRxGetVideoLockStatus(ip, &o.a); }, 17, "00",
         "00 00", Int, "0", "00", kShort},
        {"GetGroupIdByIp", [](auto ip, auto, auto& o) { return VaxoRxGetGroupIdByIp(ip, &o.word); },
         19, "00", "00 00 02", Word, "2", "00 00", kShort},
        {"GetDhcpModeByIp", [](auto ip, auto, auto& o) { return VaxoRxGetDhcpModeByIp(ip, &o.a); },
         21, "00", "00 00", Int, "0", "00", kShort},
        {"GetBaudRate", [](auto ip, auto, auto& o) { return VaxoRxGetBaudRate(ip, &o.a); }, 23,
         "00", "00 00 00 25 80", Int, "9600", "00 00 00", kShort},
        {"GetIpAddressByIp",
         [](auto ip, auto, auto& o) { return VaxoRxGetIpAddressByIp(ip, o.bytes); }, 25, "00",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "FF C0 A8 01 14 FF FF FF 00 C0 A8 01 01",
         kRefused},
        {"GetMacAddress", [](auto ip, auto, auto& o) { return VaxoRxGetMacAddress(ip, o.bytes); },
         27, "00", "00 00 1A 2B 3C 4D 5E", Block(6), "00 1A 2B 3C 4D 5E", "00 00", kShort},
        {"SetDeviceNameByIp",
         [](auto ip, auto, auto&) { return VaxoRxSetDeviceNameByIp(ip, kName.data()); }, 29,
         kName32, "00", Nothing, "", nullptr, 0},
        {"GetDeviceNameByIp",
         [](auto ip, auto, auto& o) { return VaxoRxGetDeviceNameByIp(ip, o.bytes); }, 31, "00",
         kName32, Block(32), kName32, "", kShort},
        {"FactoryResetByIp", [](auto ip, auto, auto&) { return VaxoRxFactoryResetByIp(ip); }, 35,
         "00", "00", Nothing, "", nullptr, 0},
        {"GetUpgradeState", [](auto ip, auto, auto& o) { return VaxoRxGetUpgradeState(ip, &o.a); },
         39, "00", "01", Int, "1", "", kShort},
        {"GetParam41", [](auto ip, auto, auto& o) { return VaxoRxGetParam41(ip, o.bytes); }, 41,
         "00", "01 02 03 04 05 06 07 08 09 0A 0B 0C", Block(12),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C", "01", kShort},
        {"SetParam43", [](auto ip, auto, auto&) { return VaxoRxSetParam43(ip, kBlock16.data()); },
         43, ToHex(kBlock16), "00", Nothing, "", nullptr, 0},
        {"GetParam45", [](auto ip, auto, auto& o) { return VaxoRxGetParam45(ip, o.bytes); }, 45,
         "00", ToHex(kBlock16), Block(16), ToHex(kBlock16), "00", kShort},
        {"SetStreamingMode", [](auto ip, auto, auto&) { return VaxoRxSetStreamingMode(ip, 1); }, 47,
         "01", "00", Nothing, "", nullptr, 0},
        {"GetStreamingMode zero",
         [](auto ip, auto, auto& o) { return VaxoRxGetStreamingMode(ip, &o.a); }, 49, "00", "00",
         Int, "0", "", kShort},
        {"SetParam51", [](auto ip, auto, auto&) { return VaxoRxSetParam51(ip, 0x1FF); }, 51, "FF",
         "00", Nothing, "", nullptr, 0},
        {"GetParam53", [](auto ip, auto, auto& o) { return VaxoRxGetParam53(ip, &o.word); }, 53,
         "00", "00 09", Word, "9", "00", kShort},
        {"RebootByIp", [](auto ip, auto, auto&) { return VaxoRxRebootByIp(ip); }, 240, "00", "00",
         Nothing, "", nullptr, 0},
        {"SetScreenMode off", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 0); }, 257,
         "00", "00", Nothing, "", nullptr, 0},
        {"SetScreenMode 5 is off", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 5); },
         257, "00", "00", Nothing, "", nullptr, 0},
        {"SetScreenMode on", [](auto ip, auto, auto&) { return VaxoRxSetScreenMode(ip, 1); }, 257,
         "01", "00", Nothing, "", nullptr, 0},
        {"GetParam259", [](auto ip, auto, auto& o) { return VaxoRxGetParam259(ip, &o.a); }, 259,
         "00", "00 09", Int, "9", "00", kShort},
        {"GetScreenMode", [](auto ip, auto, auto& o) { return VaxoRxGetScreenMode(ip, &o.a); }, 261,
         "00", "00 01", Int, "1", "00", kShort},
        {"GetTxIpAddress", [](auto ip, auto, auto& o) { return VaxoRxGetTxIpAddress(ip, o.bytes); },
         263, "00", "C0 A8 01 14", Block(4), "C0 A8 01 14", "C0 A8 01", kShort},
        {"SetInfoDisplayMode", [](auto ip, auto, auto&) { return VaxoRxSetInfoDisplayMode(ip, 2); },
         265, "02", "00", Nothing, "", nullptr, 0},
        {"GetInfoDisplayMode",
         [](auto ip, auto, auto& o) { return VaxoRxGetInfoDisplayMode(ip, &o.a); }, 267, "00", "01",
         Int, "1", "", kShort},
        {"GetFirmwareVersion",
         [](auto ip, auto, auto& o) { return VaxoRxGetFirmwareVersion(ip, o.bytes); }, 269, "00",
         kName32, Block(32), kName32, "41", kShort},
        {"WriteData",
         [](auto ip, auto, auto&) {
             // The shortest block that is sent at all: one byte behind its four-byte length.
             const Bytes d = Hex("01");
             return VaxoRxWriteData(ip, d.data(), 1);
         },
         498, "00 00 00 01 01", "00", Nothing, "", nullptr, 0},
    };
    Run(cases, false);
}

// The reads have an empty request here, so only the MAC is sent, while the reads by IP send a
// single 00 or a selector. The device ID travels as one byte, so 0x107 goes out as 07, yet it is
// read back as a 16-bit value.
TEST_F(CommandTables, TransmitterByMac) {
    const std::vector<CommandCase> cases = {
        {"SetGroupId", [](auto t, auto mac, auto&) { return VaxoTxSetGroupId(t, 300, mac); }, 80,
         "01 2C", "00", Nothing, "", nullptr, 0},
        {"GetGroupId", [](auto t, auto mac, auto& o) { return VaxoTxGetGroupId(t, &o.word, mac); },
         82, "", "00 01 2C", Word, "300", "00 01", kShort},
        {"SetDeviceName",
         [](auto t, auto mac, auto&) { return VaxoTxSetDeviceName(t, kName.data(), mac); }, 84,
         kName32, "00", Nothing, "", nullptr, 0},
        {"GetDeviceName",
         [](auto t, auto mac, auto& o) { return VaxoTxGetDeviceName(t, o.bytes, mac); }, 86, "",
         kName32, Block(32), kName32, "41 41", kShort},
        {"SetDeviceId", [](auto t, auto mac, auto&) { return VaxoTxSetDeviceId(t, 0x107, mac); },
         88, "07", "00", Nothing, "", nullptr, 0},
        {"GetDeviceId",
         [](auto t, auto mac, auto& o) { return VaxoTxGetDeviceId(t, &o.word, mac); }, 90, "",
         "00 07", Word, "7", "00", kShort},
    };
    Run(cases, true);
}

// Has more commands by MAC than the transmitter's table, among them the IP address, DHCP mode and
// reboot. SetParam108 sends both bytes of 0x1234, unlike SetParam51 by IP, which sends only the
// low one. Reading the IP address has two rows because a row holds one bad answer: one for a
// status other than 0, one for too few bytes.
TEST_F(CommandTables, ReceiverByMac) {
    const std::vector<CommandCase> cases = {
        {"SetGroupId", [](auto t, auto mac, auto&) { return VaxoRxSetGroupId(t, 2, mac); }, 80,
         "00 02", "00", Nothing, "", nullptr, 0},
        {"GetGroupId", [](auto t, auto mac, auto& o) { return VaxoRxGetGroupId(t, &o.word, mac); },
         82, "", "00 00 02", Word, "2", "00", kShort},
        {"SetDeviceName",
         [](auto t, auto mac, auto&) { return VaxoRxSetDeviceName(t, kName.data(), mac); }, 84,
         kName32, "00", Nothing, "", nullptr, 0},
        {"GetDeviceName",
         [](auto t, auto mac, auto& o) { return VaxoRxGetDeviceName(t, o.bytes, mac); }, 86, "",
         kName32, Block(32), kName32, "", kShort},
        {"SetDeviceId", [](auto t, auto mac, auto&) { return VaxoRxSetDeviceId(t, 7, mac); }, 88,
         "07", "00", Nothing, "", nullptr, 0},
        {"GetDeviceId",
         [](auto t, auto mac, auto& o) { return VaxoRxGetDeviceId(t, &o.word, mac); }, 90, "",
         "00 07", Word, "7", "00", kShort},
        {"SetIpAddress",
         [](auto t, auto mac, auto&) { return VaxoRxSetIpAddress(t, kBlock.data(), mac); }, 92,
         ToHex(kBlock), "00", Nothing, "", nullptr, 0},
        {"GetIpAddress",
         [](auto t, auto mac, auto& o) { return VaxoRxGetIpAddress(t, o.bytes, mac); }, 94, "",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "FF C0 A8 01 14 FF FF FF 00 C0 A8 01 01",
         kRefused},
        {"GetIpAddress short",
         [](auto t, auto mac, auto& o) { return VaxoRxGetIpAddress(t, o.bytes, mac); }, 94, "",
         "00 " + ToHex(kBlock), Block(12), ToHex(kBlock), "00 C0 A8", kShort},
        {"GetDhcpMode", [](auto t, auto mac, auto& o) { return VaxoRxGetDhcpMode(t, &o.a, mac); },
         96, "", "00 01", Int, "1", "00", kShort},
        {"SetDhcpMode", [](auto t, auto mac, auto&) { return VaxoRxSetDhcpMode(t, 1, mac); }, 98,
         "01", "00", Nothing, "", nullptr, 0},
        {"Reboot", [](auto t, auto mac, auto&) { return VaxoRxReboot(t, mac); }, 100, "", "00",
         Nothing, "", nullptr, 0},
        {"FactoryReset", [](auto t, auto mac, auto&) { return VaxoRxFactoryReset(t, mac); }, 102,
         "", "00", Nothing, "", nullptr, 0},
        {"Command104", [](auto t, auto mac, auto&) { return VaxoRxCommand104(t, mac); }, 104, "",
         "00", Nothing, "", nullptr, 0},
        {"SetParam108", [](auto t, auto mac, auto&) { return VaxoRxSetParam108(t, 0x1234, mac); },
         108, "12 34", "00", Nothing, "", nullptr, 0},
    };
    Run(cases, true);
}

// The 259 record: status, a 4-byte value, k entries of 128 bytes of which at most 5 are kept.
TEST_F(CommandTables, TransmitterParam259) {
    // `k` is the number of entries the record announces and `present` the number that really
    // follow, so the two can be made to disagree. With k 3 and present 2 the answer has 6 + 2 *
    // 128 = 262 bytes, where three entries would need 390.
    auto answer = [](int status, int k, int present) {
        Bytes d = {static_cast<uint8_t>(status), 0xDE, 0xAD, 0xBE, 0xEF, static_cast<uint8_t>(k)};
        // Each entry is filled with its own number, counted from 1, so a check can tell which
        // entry landed where.
        for (int i = 0; i < present; ++i) d.insert(d.end(), 128, static_cast<uint8_t>(i + 1));
        return ToHex(d);
    };
    struct Case {
        const char* name;
        std::string answer;
        // The entries kept besides the first one. Seven announced entries give 4, since five are
        // kept in all.
        int extra;  // -1: the command fails with `error`
        int error;
    } const cases[] = {
        {"one entry", answer(0, 1, 1), 0, 0},
        {"seven entries, four extra kept", answer(0, 7, 7), 4, 0},
        {"three entries", answer(0, 3, 3), 2, 0},
        {"status not 0", answer(1, 1, 1), -1, VAXO_ERROR_REFUSED},
        {"no entries", answer(0, 0, 0), -1, VAXO_ERROR_SHORT_ANSWER},
        {"entries announced but missing", answer(0, 3, 2), -1, VAXO_ERROR_SHORT_ANSWER},
        {"no count byte", "00 DE AD BE EF", -1, VAXO_ERROR_SHORT_ANSWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answers(c.answer);
        tTxParam259 out;
        // A known pattern in the whole record shows whether a failed command wrote to it.
        std::memset(&out, 0xA5, sizeof out);
        const int result = VaxoTxGetParam259(kIp, &out);
        EXPECT_EQ(g_device.code, 259);
        // The request is checked before the result, since it must be the same whether or not the
        // answer is accepted.
        EXPECT_EQ(ToHex(g_device.data), "00");
        if (c.extra < 0) {
            EXPECT_EQ(result, -1);
            // The count still holds the pattern, so nothing was stored before the answer was
            // refused.
            EXPECT_EQ(out.extraCount, static_cast<int32_t>(0xA5A5A5A5)) << "untouched";
            EXPECT_EQ(VaxoLastError(), c.error) << VaxoLastErrorText();
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(ToHex(out.value, 4), "DE AD BE EF");
        // The last byte of the first entry, which shows that all 128 bytes were copied.
        EXPECT_EQ(out.firstEntry[127], 1);
        EXPECT_EQ(out.extraCount, c.extra);
        // The first entry has its own field, so extraEntries[0] holds the second entry of the
        // answer, filled with 2.
        for (int i = 0; i < c.extra; ++i) EXPECT_EQ(out.extraEntries[i][0], i + 2);
    }
}

// A failed read clears its outputs rather than leaving them.
TEST_F(CommandTables, ReadDataBlocks) {
    // The answer starts with a four-byte signed length. FF FF FF FF therefore reads as -1, and
    // adding the four length bytes to 7F FF FF FF would overflow a 32-bit integer, so the check
    // has to be made without such a sum.
    struct Case {
        const char* name;
        const char* answer;
        int answerCode;
        int error;         // 0: succeeds
        const char* data;  // null: outputs null and 0
    } const cases[] = {
        {"three bytes", "00 00 00 03 01 02 03", 0, 0, "01 02 03"},
        {"extra bytes after the block", "00 00 00 02 01 02 03", 0, 0, "01 02"},
        {"empty block", "00 00 00 00", 0, 0, nullptr},
        {"length beyond the answer", "00 00 00 09 01 02", 0, VAXO_ERROR_SHORT_ANSWER, nullptr},
        {"negative length", "FF FF FF FF 01 02", 0, VAXO_ERROR_SHORT_ANSWER, nullptr},
        {"largest length: no overflow past the answer", "7F FF FF FF", 0, VAXO_ERROR_SHORT_ANSWER,
         nullptr},
        {"no length at all", "00 00", 0, VAXO_ERROR_SHORT_ANSWER, nullptr},
        {"device error code", "00 00 00 01 01", VAXO_CODE_DEVICE_ERROR, VAXO_ERROR_DEVICE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions have the same signature and code, so one table serves the two kinds of
        // device.
        for (auto read : {VaxoTxReadData, VaxoRxReadData}) {
            Answers(c.answer);
            g_device.answerCode = c.answerCode;
            uint8_t sentinel = 0;
            // Points at a real byte and not at null, so that a null found afterwards must have
            // been written by the command. The length of -5 does the same for the count.
            uint8_t* data = &sentinel;
            int length = -5;
            const int result = read(kIp, &data, &length);
            EXPECT_EQ(g_device.code, 500);
            EXPECT_EQ(ToHex(g_device.data), "00");
            // An empty block succeeds, although it leaves the same null and 0 as a failure. A
            // caller has to look at the result to tell the two apart.
            EXPECT_EQ(result, c.error ? -1 : 0);
            if (c.error) {
                EXPECT_EQ(VaxoLastError(), c.error) << VaxoLastErrorText();
            }
            if (c.data) {
                ASSERT_NE(data, nullptr);
                // Only the announced bytes belong to the block: with length 2 the third byte of 01
                // 02 03 is left out.
                EXPECT_EQ(ToHex(data, static_cast<size_t>(length)), c.data);
                // The caller owns the returned block and releases it with free().
                std::free(data);
            } else {
                // Differs from the other reads, which leave their outputs as they were: a caller
                // may free the pointer whatever the result.
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(length, 0);
            }
        }
    }

    // Nothing to write: nothing sent.
    Answers("00");
    // Null data, length 0 and a negative length each count as nothing to write. They report
    // success, and the call counter, reset just above, must stay at 0.
    const uint8_t byte = 1;
    EXPECT_EQ(VaxoRxWriteData(kIp, nullptr, 4), 0);
    EXPECT_EQ(VaxoRxWriteData(kIp, &byte, 0), 0);
    EXPECT_EQ(VaxoTxWriteData(kIp, &byte, -1), 0);
    EXPECT_EQ(g_device.calls, 0);
}

// What a person reads after each kind of failure: the device, by the name it was addressed by,
// and the cause; plus the trace line a developer reads.
TEST_F(CommandTables, FailureTexts) {
    struct Case {
        const char* name;
        // Takes no arguments, as each lambda brings its own target and outputs; the cases can thus
        // mix commands with different parameters.
        std::function<int()> call;
        int answerCode;
        const char* answer;
        int error;
        const char* text;
        const char* traceLine;  // null: no exchange result is traced
    };
    // Places for the commands to write to. Their contents are not looked at, as all the calls
    // below have to fail.
    int value = 0;
    uint16_t word = 0;
    uint8_t block[12];
    tTxParam259 record;
    uint8_t* data = nullptr;
    // These two are used for several cases and show both ways of naming a device: by its IP
    // address, or by its MAC when the request went to the broadcast address.
    const auto linkByIp = [&] { return VaxoRxGetLinkStatus(kIp, &value); };
    const auto groupByMac = [&] { return VaxoTxGetGroupId(kAll, &word, kMac); };
    // One byte more than fits. The text below names 8987 bytes, so the limit is 8986.
    const std::vector<uint8_t> tooLong(VAXO_MAX_PAYLOAD + 1, 0);
    const Case cases[] = {
        {"silent, by IP", linkByIp, VAXO_CODE_NO_RESPONSE, "", VAXO_ERROR_NO_ANSWER,
         "no answer from 192.168.1.20 within 0.0 s", "command result: -1\n"},
        {"silent, by MAC", groupByMac, VAXO_CODE_NO_RESPONSE, "", VAXO_ERROR_NO_ANSWER,
         "no answer from 001A2B3C4D5E within 0.0 s", "command result: -1\n"},
        {"device error code", groupByMac, VAXO_CODE_DEVICE_ERROR, "", VAXO_ERROR_DEVICE,
         "001A2B3C4D5E answered with its error code", "command result: -2\n"},
        {"corrupt header", linkByIp, VAXO_CODE_BAD_HEADER, "", VAXO_ERROR_BAD_HEADER,
         "a corrupt answer from 192.168.1.20 (header check failed)", "command result: -3\n"},
        {"only answers to other requests", linkByIp, 500, "00", VAXO_ERROR_OTHER_CODES,
         "no answer from 192.168.1.20: only answers to other requests for 0 s",
         "command result: -1\n"},
        {"answer too short", linkByIp, 0, "00", VAXO_ERROR_SHORT_ANSWER,
         "the answer held 1 data bytes, fewer than the 2 the command reads", nullptr},
        {"empty answer", groupByMac, 0, "", VAXO_ERROR_SHORT_ANSWER,
         "the answer held 0 data bytes, fewer than the 3 the command reads", nullptr},
        {"status byte not 0", [&] { return VaxoRxGetIpAddress(kAll, block, kMac); }, 0,
         "01 C0 A8 01 14 FF FF FF 00 C0 A8 01 01", VAXO_ERROR_REFUSED,
         "the device refused (status 1)", nullptr},
        {"record without entries", [&] { return VaxoTxGetParam259(kIp, &record); }, 0,
         "00 DE AD BE EF 00", VAXO_ERROR_SHORT_ANSWER, "the answer listed no entries", nullptr},
        {"block longer than the answer", [&] { return VaxoRxReadData(kIp, &data, &value); }, 0,
         "00 00 00 09 01 02", VAXO_ERROR_SHORT_ANSWER,
         "the answer announced a block of 9 bytes but held 2", nullptr},
        {"request too long to send",
         [&] { return VaxoTrySendMessage(kIp, 1, tooLong.data(), VAXO_MAX_PAYLOAD + 1); }, 0, "",
         VAXO_ERROR_SEND, "a request of 8987 bytes is too long to send", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answers(c.answer);
        // Must follow Answers(), which resets it. The value 0 keeps the expected code, so those
        // cases fail on the contents of the answer.
        g_device.answerCode = c.answerCode;
        // The capture lives for the whole test, so without this the lines of earlier cases would
        // be counted too.
        trace.Clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(VaxoLastError(), c.error);
        EXPECT_STREQ(VaxoLastErrorText(), c.text);
        if (c.traceLine) {
            // Exactly one line for each exchange. The line break at the end of the expected text
            // keeps -1 from also matching a longer number such as -10.
            EXPECT_EQ(trace.Count(c.traceLine), 1);
        } else {
            // In these cases the exchange itself went well or was never begun, so no failed result
            // may appear in the trace; the cause comes from the check of the contents or of the
            // request's size.
            EXPECT_FALSE(trace.Has("command result"));
        }
    }
}

}  // namespace
