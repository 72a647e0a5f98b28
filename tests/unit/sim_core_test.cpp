// The simulator core without sockets: hand-built request bytes in, answers checked byte for
// byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "sim/vaxo_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using vaxosim::Device;
using vaxosim::Faults;
using vaxosim::Outgoing;
using vaxosim::SimCore;

// The address every helper puts in the request envelope. Answers are expected to go to that
// address, whatever the transport, and it is loopback because the core answers other hosts only
// after setAllowNonLoopback(true).
const uint8_t kHost[4] = {127, 0, 0, 1};
// Passed as the local address of UDP requests. Those find their device by the MAC in the data, or
// address all devices at once, so no local address is needed.
const uint8_t kNoLocal[4] = {0, 0, 0, 0};
// 9012 is 0x2334, which is why the hand-written discovery query below carries the bytes 0x23 0x34.
constexpr uint16_t kHostUdpPort = 9012;
constexpr uint16_t kHostTcpPort = 9011;

// Frame laid out by hand here, independent of the codec under test elsewhere.
Bytes Frame(int code, const Bytes& data) {
    // The body length counts the trailing check byte as well as the data, so it is at least 1. Ten
    // data bytes give 11, or 0x000B, in the two length bytes.
    const int body = static_cast<int>(data.size()) + 1;
    Bytes f = {0x74, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
               static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
    // The header check is the low byte of the sum of the code and length bytes; the 0x74 marker is
    // left out. Code 254 with ten data bytes gives 0xFE + 0x0B = 0x109, stored as 0x09.
    f.push_back(static_cast<uint8_t>(f[1] + f[2] + f[3] + f[4]));
    uint8_t sum = 0;
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(sum);
    return f;
}

// "VAXO_CMD" + address + port + frame: both a request (host address, reply port) and an
// answer (device address, device port) look like this.
Bytes Enveloped(const uint8_t ip[4], uint16_t port, int code, const Bytes& data) {
    // The envelope takes 14 bytes: 8 of text, 4 of address and 2 of port, high byte first. The
    // frame therefore starts at offset 14, its header check sits at 19 and its data at 20. Tests
    // below patch and read messages by these offsets.
    Bytes m = {'V',
               'A',
               'X',
               'O',
               '_',
               'C',
               'M',
               'D',
               ip[0],
               ip[1],
               ip[2],
               ip[3],
               static_cast<uint8_t>(port >> 8),
               static_cast<uint8_t>(port)};
    const Bytes f = Frame(code, data);
    m.insert(m.end(), f.begin(), f.end());
    return m;
}

// Builds the answer expected from a device over UDP, which names port 9002. A TCP answer names
// 9001, so TCP tests call Enveloped directly or go through Reply.
Bytes UdpAnswer(const Device& d, int code, const Bytes& data) {
    return Enveloped(d.ip, 9002, code, data);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Mac(const Device& d) {
    return Bytes(d.mac, d.mac + 6);
}

// The 51-byte discovery record, field by field.
Bytes Record(const Device& d) {
    // The name is copied as all 32 bytes, padding included, so the fields after it stay at fixed
    // offsets: the address at 32, the type at 40 and the MAC at 44.
    Bytes r(d.name, d.name + 32);
    r.insert(r.end(), d.ip, d.ip + 4);
    r.push_back(static_cast<uint8_t>(d.infoWord >> 8));
    r.push_back(static_cast<uint8_t>(d.infoWord));
    r.push_back(static_cast<uint8_t>(d.groupId >> 8));
    r.push_back(static_cast<uint8_t>(d.groupId));
    r.push_back(d.type);
    r.insert(r.end(), d.infoBytes, d.infoBytes + 3);
    r.insert(r.end(), d.mac, d.mac + 6);
    r.push_back(d.deviceId);
    return r;
}

// Only the first two of the ten data bytes vary. With typeFilter 0 the type byte has no effect;
// with typeFilter 1 only devices whose type equals it answer.
Bytes Query(uint8_t typeFilter, uint8_t type) {
    Bytes data(10, 0);
    data[0] = typeFilter;
    data[1] = type;
    return Enveloped(kHost, kHostUdpPort, 254, data);
}

uint32_t AsNumber(const uint8_t ip[4]) {
    // The first octet becomes the highest byte, so comparing two results orders the addresses the
    // way they count up. It is widened to unsigned before the shift because 24 places could
    // overflow a signed int.
    return static_cast<uint32_t>(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3];
}

Bytes Hex(const std::string& text) {
    Bytes out;
    // Each step takes two digits and skips one separator. "01 2C" is read at 0 and 3, giving 0x01
    // and 0x2C, and empty text gives no bytes. The text must have exactly one character between
    // pairs.
    for (size_t i = 0; i + 1 < text.size(); i += 3) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        // The space goes before every byte but the first, so there is none at either end and
        // results compare equal to the literals in the tests. Four characters hold the space, two
        // digits and the terminator.
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// 32 bytes of text, zero-padded, in hex.
std::string Text32(const std::string& text) {
    Bytes b(text.begin(), text.end());
    // Fixes the length at 32 both ways: shorter text is padded and longer text would be cut.
    b.resize(32, 0);
    return ToHex(b);
}

// What came back for one request, in hex: the data of its one answer, once its envelope names
// the sender and its port, its frame checks are right and its code is `code`. Otherwise a word
// for what went wrong, "none" when nothing came.
std::string Reply(const std::vector<Outgoing>& out, int code) {
    if (out.empty()) return "none";
    if (out.size() != 1) return std::to_string(out.size()) + " answers";
    const Outgoing& o = out[0];
    const Bytes& b = o.bytes;
    // 21 is the smallest complete answer: 14 bytes of envelope, 6 of frame header and 1 check
    // byte. Everything read at a fixed offset below lies within it, so this test has to come
    // first.
    if (b.size() < 21) return "short";
    if (std::memcmp(b.data() + 8, o.from, 4) != 0) return "wrong sender";
    if ((b[12] << 8 | b[13]) != (o.tcp ? 9001 : 9002)) return "wrong port";
    const uint8_t* f = b.data() + 14;
    if (f[5] != static_cast<uint8_t>(f[1] + f[2] + f[3] + f[4])) return "corrupt header";
    const size_t body = static_cast<size_t>(f[3] << 8 | f[4]);
    // Must pass before the data is summed, since the loop and f[5 + body] rely on the stated
    // length. As the size is at least 21 here, it also proves body is at least 1, so body - 1
    // cannot wrap round.
    if (b.size() != 20 + body) return "wrong length";
    uint8_t sum = 0;
    // Stops one byte short of the body, because the last byte is the check itself. With no data
    // the sum stays 0.
    for (size_t i = 0; i + 1 < body; ++i) sum = static_cast<uint8_t>(sum + f[6 + i]);
    if (sum != f[5 + body]) return "corrupt data";
    // Compared last, so an answer that is damaged and also has the wrong code is reported as
    // corrupt.
    if ((f[1] << 8 | f[2]) != code) return "code " + std::to_string(f[1] << 8 | f[2]);
    return ToHex(f + 6, body - 1);
}

// A firmware chunk: the header as given, then `bytes` (which need not be `n` long).
Bytes Chunk(uint8_t type, uint32_t total, uint32_t offset, uint32_t n, const Bytes& bytes) {
    // The header is 13 bytes: the type, then total, offset and length as four bytes each, high
    // byte first. No value is checked against the others, so tests can build chunks that
    // contradict themselves.
    Bytes c = {type};
    for (uint32_t v : {total, offset, n}) {
        for (int shift = 24; shift >= 0; shift -= 8) c.push_back(static_cast<uint8_t>(v >> shift));
    }
    c.insert(c.end(), bytes.begin(), bytes.end());
    return c;
}

// Bytes that differ from their neighbours and repeat only after a long stretch.
Bytes Image(size_t n, unsigned seed = 1) {
    Bytes b(n);
    // Neighbours differ by 7, or by 8 where i / 251 steps up, so a byte lost or shifted shows.
    // Image(4) is 1, 8, 15, 22. The seed shifts the whole pattern, so images with different seeds
    // differ at every position.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
    return b;
}

// Gives each test a fresh core on a clock that moves only when advance() is called, so reboots and
// upgrades are timed exactly without sleeping. udp() and tcp() feed raw messages to the core,
// byMac() and byIp() build those messages for a device index, and mac() and ip() also turn the
// answer into the hex text or error word of Reply().
class SimCoreTest : public ::testing::Test {
  protected:
    SimCoreTest() {
        // The lambda captures the fixture, not a copy of the time, so the core sees each later
        // advance().
        core.setClock([this] { return clockNow; });
    }
    void advance(int ms) { clockNow += std::chrono::milliseconds(ms); }

    std::vector<Outgoing> udp(const Bytes& message) {
        return core.handle(message.data(), message.size(), false, kNoLocal);
    }
    // `local` is the address the connection was made to. It alone picks the device, since a by-IP
    // request carries no MAC.
    std::vector<Outgoing> tcp(const Bytes& message, const uint8_t local[4]) {
        return core.handle(message.data(), message.size(), true, local);
    }
    // A by-MAC request to device `index`.
    std::vector<Outgoing> byMac(int index, int code, const Bytes& args = {}) {
        // The MAC goes in front of the arguments, so a get with no arguments still sends six data
        // bytes. It is read from the core on every call and so follows a device whose MAC was
        // changed.
        return udp(Enveloped(kHost, kHostUdpPort, code, Concat(Mac(core.device(index)), args)));
    }
    // A by-IP request to device `index` at its current address.
    std::vector<Outgoing> byIp(int index, int code, const Bytes& data = {0x00}) {
        // The address is looked up for each call, so requests keep reaching a device that came
        // back from a reboot on another address. Gets carry a single zero byte unless the caller
        // gives other data.
        return tcp(Enveloped(kHost, kHostTcpPort, code, data), core.device(index).ip);
    }
    // The same, with the reply as Reply() gives it.
    std::string ip(int index, int code, const std::string& data = "00") {
        // A built-in answer has the request's code plus one, so 19 is answered by 20. An answer
        // with another code makes Reply() return "code N" instead of data.
        return Reply(byIp(index, code, Hex(data)), code + 1);
    }
    std::string mac(int index, int code, const std::string& args = "") {
        return Reply(byMac(index, code, Hex(args)), code + 1);
    }

    SimCore core;
    SimCore::Clock::time_point clockNow{};
    // The address of device 0 in most tests; sample devices count up from it, so device 1 ends in
    // 3 and device 3 in 5.
    const uint8_t first[4] = {127, 0, 0, 2};
};

TEST(SimDevice, NameIsCutToThirtyTwoBytesAndReadBackWithoutPadding) {
    Device d;
    d.setName("Boardroom Display 3");
    EXPECT_EQ(d.nameText(), "Boardroom Display 3");
    // The name has 19 characters at indexes 0 to 18, so index 19 is the first padding byte.
    EXPECT_EQ(d.name[19], 0);
    // 40 characters fill all 32 bytes and leave no zero, so reading the name back has to stop at
    // the size of the array.
    d.setName(std::string(40, 'x'));
    EXPECT_EQ(d.nameText(), std::string(32, 'x'));  // no terminator, no overrun
}

TEST_F(SimCoreTest, DiscoveryIsAnsweredByEveryDeviceWithItsEnvelopeAndRecord) {
    Device tx;
    tx.type = 1;
    tx.setName("Lobby Camera 1");
    const uint8_t txIp[4] = {127, 0, 0, 2};
    std::memcpy(tx.ip, txIp, 4);
    const uint8_t txMac[6] = {0x00, 0x1A, 0x2B, 0x10, 0x00, 0x00};
    std::memcpy(tx.mac, txMac, 6);
    tx.infoWord = 0x0102;
    tx.groupId = 0x012C;
    tx.infoBytes[0] = 0x10;
    tx.infoBytes[1] = 0x20;
    tx.infoBytes[2] = 0x30;
    tx.deviceId = 7;
    core.addDevice(tx);
    const uint8_t rxIp[4] = {127, 0, 0, 3};
    // Added after the hand-built transmitter, so this receiver gets index 1 and answers second.
    core.addSampleMatrix(0, 1, rxIp);
    const Device rx = core.device(1);

    const Bytes query = {0x56, 0x41, 0x58, 0x4F, 0x5F, 0x43, 0x4D, 0x44, 0x7F, 0x00, 0x00,
                         0x01, 0x23, 0x34, 0x74, 0x00, 0xFE, 0x00, 0x0B, 0x09, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto out = udp(query);

    // Port 0x232A is 9002 and code 0x00FF is 255. The body length 0x0034 is 52, the 51-byte record
    // plus its check, and 0xFF + 0x34 leaves 0x33 as the header check.
    Bytes txAnswer = {0x56, 0x41, 0x58, 0x4F, 0x5F, 0x43, 0x4D, 0x44, 0x7F, 0x00,
                      0x00, 0x02, 0x23, 0x2A, 0x74, 0x00, 0xFF, 0x00, 0x34, 0x33};
    const char* name = "Lobby Camera 1";
    Bytes record(name, name + std::strlen(name));
    record.resize(32, 0x00);
    const Bytes tail = {0x7F, 0x00, 0x00, 0x02, 0x01, 0x02, 0x01, 0x2C, 0x01, 0x10,
                        0x20, 0x30, 0x00, 0x1A, 0x2B, 0x10, 0x00, 0x00, 0x07};
    record.insert(record.end(), tail.begin(), tail.end());
    unsigned sum = 0;
    for (uint8_t b : record) sum += b;
    txAnswer.insert(txAnswer.end(), record.begin(), record.end());
    txAnswer.push_back(static_cast<uint8_t>(sum));

    ASSERT_EQ(out.size(), 2u);
    EXPECT_THAT(out[0].bytes, ElementsAreArray(txAnswer));
    EXPECT_THAT(out[1].bytes, ElementsAreArray(UdpAnswer(rx, 255, Record(rx))));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_FALSE(out[i].tcp);
        EXPECT_THAT(out[i].from, ElementsAreArray(core.device(static_cast<int>(i)).ip));
        EXPECT_THAT(out[i].to, ElementsAreArray(kHost));
        EXPECT_EQ(out[i].toPort, kHostUdpPort);
        EXPECT_EQ(out[i].delayMs, 0);
    }

    const auto log = core.requests();
    ASSERT_EQ(log.size(), 1u);
    // Discovery is addressed to no single device, so it is logged once with index -1, however many
    // devices answer.
    EXPECT_EQ(log[0].device, -1);
    EXPECT_EQ(log[0].code, 254);
    EXPECT_EQ(log[0].data, Bytes(10, 0));
    EXPECT_FALSE(log[0].tcp);
    EXPECT_THAT(log[0].hostIp, ElementsAreArray(kHost));
    EXPECT_EQ(log[0].replyPort, kHostUdpPort);
}

TEST_F(SimCoreTest, DiscoveryKindFilterSelectsTransmittersOrReceivers) {
    core.addSampleMatrix(2, 3, first);
    struct Case {
        uint8_t typeFilter, type;
        size_t answers;
        int onlyType;  // -1: both kinds
    };
    // With two transmitters and three receivers, filter 0 brings all five whatever the type byte
    // says. Filter 1 brings the two of type 1 or the three of type 0.
    const Case cases[] = {{0, 0, 5, -1}, {0, 1, 5, -1}, {1, 1, 2, 1}, {1, 0, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "filter " << int(c.typeFilter) << " type " << int(c.type));
        const auto out = udp(Query(c.typeFilter, c.type));
        ASSERT_EQ(out.size(), c.answers);
        for (const Outgoing& o : out) {
            // 14 bytes of envelope, 6 of frame header and 40 of record lie before the type, so it
            // is byte 60 of the message.
            const uint8_t recordType = o.bytes[14 + 6 + 40];
            if (c.onlyType >= 0) {
                EXPECT_EQ(recordType, c.onlyType);
            }
        }
    }
}

TEST_F(SimCoreTest, ByMacSetsChangeKeptStateThatGetsAndDiscoveryReport) {
    core.addSampleMatrix(1, 2, first);
    const int rx = 2;
    Bytes name(32, 0);
    const std::string newName = "Reception Wall";
    std::memcpy(name.data(), newName.data(), newName.size());

    struct Step {
        int code;
        Bytes args;
        int replyCode;
        Bytes reply;
    };
    // Each set is followed by the get that reads it. Gets of the group and the device ID put a
    // zero status byte before the value, so group 300 comes back as 00 01 2C, while the name comes
    // back as its bare 32 bytes.
    const Step steps[] = {
        {80, {0x01, 0x2C}, 81, {0x00}}, {82, {}, 83, {0x00, 0x01, 0x2C}},
        {84, name, 85, {0x00}},         {86, {}, 87, name},
        {88, {0x07}, 89, {0x00}},       {90, {}, 91, {0x00, 0x07}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        const auto out = byMac(rx, s.code, s.args);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_THAT(out[0].bytes,
                    ElementsAreArray(UdpAnswer(core.device(rx), s.replyCode, s.reply)));
        EXPECT_EQ(core.requests().back().device, rx);
    }

    const Device d = core.device(rx);
    EXPECT_EQ(d.groupId, 300);
    EXPECT_EQ(d.nameText(), newName);
    EXPECT_EQ(d.deviceId, 7);
    const auto found = udp(Query(1, 0));
    ASSERT_EQ(found.size(), 2u);
    // The filter leaves only the two receivers, devices 1 and 2, so the second answer is the
    // device changed above. Its record must carry the new group, name and device ID.
    EXPECT_THAT(found[1].bytes, ElementsAreArray(UdpAnswer(d, 255, Record(d))));
}

// The log entry names the device whenever the MAC or the local address identified one, even if its
// code is unknown or its data too short. It holds -1 when no device could be found.
TEST_F(SimCoreTest, RequestsNobodyAnswersAreStillRecorded) {
    core.addSampleMatrix(1, 1, first);
    const Device tx = core.device(0);
    const uint8_t strangerIp[4] = {127, 0, 0, 99};
    struct Case {
        const char* what;
        Bytes message;
        bool tcp;
        const uint8_t* local;
        int device;
    };
    // The short address block has 8 of the 12 bytes needed for address, mask and gateway. The
    // stored data announces 5 bytes in its four-byte length but brings only 0xAA. Both reach
    // device 0 and must be refused whole.
    const Case cases[] = {
        {"unknown MAC", Enveloped(kHost, kHostUdpPort, 82, {0x00, 0x1A, 0x2B, 0x77, 0x77, 0x77}),
         false, kNoLocal, -1},
        {"unknown by-MAC code", Enveloped(kHost, kHostUdpPort, 120, Mac(tx)), false, kNoLocal, 0},
        {"by-MAC data shorter than a MAC", Enveloped(kHost, kHostUdpPort, 82, {0x00, 0x1A}), false,
         kNoLocal, -1},
        {"set group without the group", Enveloped(kHost, kHostUdpPort, 80, Mac(tx)), false,
         kNoLocal, 0},
        {"unknown by-IP code", Enveloped(kHost, kHostTcpPort, 120, {0x00}), true, tx.ip, 0},
        {"address block shorter than 12 bytes",
         Enveloped(kHost, kHostTcpPort, 3, {127, 0, 0, 9, 255, 0, 0, 0}), true, tx.ip, 0},
        {"stored data claiming more than it carries",
         Enveloped(kHost, kHostTcpPort, 498, {0x00, 0x00, 0x00, 0x05, 0xAA}), true, tx.ip, 0},
        {"TCP to an address no device has", Enveloped(kHost, kHostTcpPort, 13, {0x00}), true,
         strangerIp, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core.clearRequests();
        EXPECT_TRUE(core.handle(c.message.data(), c.message.size(), c.tcp, c.local).empty());
        const auto log = core.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].device, c.device);
        EXPECT_EQ(log[0].tcp, c.tcp);
    }
    // The refused sets must not have been applied in part: group, configured address and stored
    // data are still what they were at the start.
    EXPECT_EQ(core.device(0).groupId, tx.groupId);
    EXPECT_THAT(core.device(0).staticIp, ElementsAreArray(tx.staticIp));
    EXPECT_TRUE(core.device(0).storedData.empty());
}

TEST_F(SimCoreTest, HookAnswersOnEitherTransportInPlaceOfBuiltIns) {
    core.addSampleMatrix(2, 0, first);
    const Device tx = core.device(1);
    // Without a reply code the hook answers with the request's code plus one, here 14; the next
    // hook names 200 itself. The given data is sent as it stands, so any status byte must be part
    // of it.
    core.setAnswer(1, 13, {0x00, 0x01});
    core.setAnswer(1, 82, {0x00, 0x00, 0x09}, 200);

    const auto viaTcp = tcp(Enveloped(kHost, kHostTcpPort, 13, {0x00}), tx.ip);
    ASSERT_EQ(viaTcp.size(), 1u);
    EXPECT_TRUE(viaTcp[0].tcp);
    EXPECT_THAT(viaTcp[0].from, ElementsAreArray(tx.ip));
    EXPECT_EQ(viaTcp[0].toPort, kHostTcpPort);
    EXPECT_THAT(viaTcp[0].bytes, ElementsAreArray(Enveloped(tx.ip, 9001, 14, {0x00, 0x01})));

    const auto viaUdp = byMac(1, 82);
    ASSERT_EQ(viaUdp.size(), 1u);
    EXPECT_THAT(viaUdp[0].bytes, ElementsAreArray(UdpAnswer(tx, 200, {0x00, 0x00, 0x09})));

    // The hook belongs to one device: the other still answers from its state.
    const auto other = byMac(0, 82);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_THAT(other[0].bytes,
                ElementsAreArray(UdpAnswer(core.device(0), 83, {0x00, 0x00, 0x01})));
}

TEST_F(SimCoreTest, EachFaultShapesTheAnswer) {
    core.addSampleMatrix(0, 1, first);
    const Device d = core.device(0);
    // The undisturbed answer to code 82: a zero status byte, then group 1. The variants below are
    // each derived from it by one change.
    const Bytes good = UdpAnswer(d, 83, {0x00, 0x00, 0x01});
    Bytes badHeader = good;
    // Byte 5 of the frame is the header check and the last byte of the message is the data check.
    // Adding one to either leaves the rest of the answer readable but the check wrong.
    ++badHeader[14 + 5];
    Bytes badData = good;
    ++badData.back();
    // Built afresh, not patched, because a device that reports another status still sends correct
    // checks over the changed data.
    const Bytes status = UdpAnswer(d, 83, {0x42, 0x00, 0x01});
    const Bytes foreign = UdpAnswer(d, 7, {0x00});

    struct Case {
        const char* what;
        Faults faults;
        // What each of three successive requests brings back.
        std::vector<std::vector<Bytes>> answers;
        int delayMs;
    };
    auto with = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    // The lasting faults shape all three answers alike. The counted ones wear off: with two
    // requests dropped or corrupted, the third gets the good answer. A foreign code adds a frame
    // in front of the real answer and does not replace it.
    const Case cases[] = {
        {"none", Faults{}, {{good}, {good}, {good}}, 0},
        {"silent", with([](Faults& f) { f.silent = true; }), {{}, {}, {}}, 0},
        {"delay", with([](Faults& f) { f.delayMs = 250; }), {{good}, {good}, {good}}, 250},
        {"foreign code first",
         with([](Faults& f) { f.foreignCodeFirst = 7; }),
         {{foreign, good}, {foreign, good}, {foreign, good}},
         0},
        {"bad header check",
         with([](Faults& f) { f.badHeaderCheck = true; }),
         {{badHeader}, {badHeader}, {badHeader}},
         0},
        {"bad data check",
         with([](Faults& f) { f.badDataCheck = true; }),
         {{badData}, {badData}, {badData}},
         0},
        {"status byte",
         with([](Faults& f) { f.statusByte = 0x42; }),
         {{status}, {status}, {status}},
         0},
        {"two dropped", with([](Faults& f) { f.dropRequests = 2; }), {{}, {}, {good}}, 0},
        {"two corrupt",
         with([](Faults& f) { f.corruptNext = 2; }),
         {{badHeader}, {badHeader}, {good}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole fault set, so a count left from one case cannot reach into the next.
        core.setFaults(0, c.faults);
        core.clearRequests();
        for (const auto& expected : c.answers) {
            const auto out = byMac(0, 82);
            ASSERT_EQ(out.size(), expected.size());
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_THAT(out[i].bytes, ElementsAreArray(expected[i]));
                EXPECT_EQ(out[i].delayMs, c.delayMs);
            }
        }
        EXPECT_EQ(core.requests().size(), c.answers.size());  // answered or not, all recorded
    }
}

// A dropped request counts as never received: the set is not carried out, but it uses up the one
// drop. The same set sent again is answered and moves the device to group 0x012C, which is 300.
TEST_F(SimCoreTest, UnansweredSetsLeaveTheStateAlone) {
    core.addSampleMatrix(0, 1, first);
    const uint16_t before = core.device(0).groupId;
    Faults f;
    f.dropRequests = 1;
    core.setFaults(0, f);
    EXPECT_TRUE(byMac(0, 80, {0x01, 0x2C}).empty());
    EXPECT_EQ(core.device(0).groupId, before);
    EXPECT_EQ(core.device(0).faults.dropRequests, 0);
    EXPECT_EQ(byMac(0, 80, {0x01, 0x2C}).size(), 1u);
    EXPECT_EQ(core.device(0).groupId, 300);
}

TEST_F(SimCoreTest, FaultsApplyToDiscoveryAnswers) {
    core.addSampleMatrix(2, 2, first);
    Faults silent;
    silent.silent = true;
    core.setFaults(0, silent);
    Faults dropOnce;
    dropOnce.dropRequests = 1;
    core.setFaults(1, dropOnce);
    Faults corrupt;
    corrupt.badDataCheck = true;
    corrupt.delayMs = 100;
    core.setFaults(2, corrupt);

    auto senders = [](const std::vector<Outgoing>& out) {
        std::vector<int> last;
        for (const Outgoing& o : out) last.push_back(o.from[3]);
        return last;
    };
    const auto firstPass = udp(Query(0, 0));
    // The four devices end in 2, 3, 4 and 5. Device 0 is silent and device 1 spends its one drop
    // on this query, so 4 and 5 are left.
    EXPECT_THAT(senders(firstPass), ElementsAreArray({4, 5}));
    EXPECT_EQ(firstPass[0].delayMs, 100);
    const Device d2 = core.device(2);
    Bytes corrupted = UdpAnswer(d2, 255, Record(d2));
    ++corrupted.back();
    EXPECT_THAT(firstPass[0].bytes, ElementsAreArray(corrupted));
    // Device 1 has no drops left and answers again, while the silence of device 0 lasts.
    EXPECT_THAT(senders(udp(Query(0, 0))), ElementsAreArray({3, 4, 5}));
}

TEST_F(SimCoreTest, DiscoveryAnswersCanBeShuffledAndSpreadReproducibly) {
    core.addSampleMatrix(20, 20, first);
    Faults foreign;
    foreign.foreignCodeFirst = 77;
    foreign.delayMs = 5;
    core.setFaults(3, foreign);
    auto senders = [](const std::vector<Outgoing>& out) {
        std::vector<int> last;
        for (const Outgoing& o : out) last.push_back(o.from[3]);
        return last;
    };
    // Taken before any timing is set, as the reference order. It holds 41 entries, because device
    // 3 sends its foreign frame as well as its answer.
    const std::vector<int> deviceOrder = senders(udp(Query(0, 0)));

    vaxosim::DiscoveryTiming timing;
    timing.shuffled = true;
    timing.jitterMs = 300;
    timing.seed = 7;
    core.setDiscoveryTiming(timing);
    const auto once = udp(Query(0, 0));
    const auto twice = udp(Query(0, 0));
    // Every device still answers once (device 3 with its foreign frame right before), in an
    // order and with delays of its own for each query.
    std::vector<int> sorted = senders(once);
    // The 40 addresses end in 2 to 41 and ascend with the device index, so sorting by last octet
    // restores the reference order. A missing or doubled answer would still show.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, deviceOrder);
    EXPECT_NE(senders(once), deviceOrder);
    EXPECT_NE(senders(once), senders(twice));
    bool spread = false;
    for (size_t i = 0; i < once.size(); ++i) {
        const Outgoing& o = once[i];
        // Jitter is added to a device's own delay, so device 3 lies between 5 and 305 ms and the
        // others between 0 and 300.
        const int own = o.from[3] == core.device(3).ip[3] ? 5 : 0;
        EXPECT_GE(o.delayMs, own);
        EXPECT_LE(o.delayMs, own + 300);
        spread = spread || o.delayMs != once[0].delayMs;
        // Offset 16 is the low byte of the frame's code, 77 in the foreign frame and 0xFF in a
        // discovery answer. The pair must stay adjacent and share one delay, or the foreign frame
        // might no longer arrive first.
        if (o.from[3] == core.device(3).ip[3] && o.bytes[16] == 77) {
            ASSERT_LT(i + 1, once.size());
            EXPECT_EQ(once[i + 1].from[3], o.from[3]);
            EXPECT_EQ(once[i + 1].delayMs, o.delayMs);
        }
    }
    EXPECT_TRUE(spread);

    // The same seed gives the same orders and delays again, query for query.
    core.setDiscoveryTiming(timing);
    const auto again = udp(Query(0, 0));
    ASSERT_EQ(again.size(), once.size());
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(again[i].bytes, once[i].bytes);
        EXPECT_EQ(again[i].delayMs, once[i].delayMs);
    }
}

// The decision rests on the host address inside the envelope, which is also where the answer would
// be sent. The same message that gets no answer at first gets one from both devices once other
// hosts are allowed.
TEST_F(SimCoreTest, HostsOutsideLoopbackAreRecordedButNotAnswered) {
    core.addSampleMatrix(1, 1, first);
    const uint8_t lanHost[4] = {192, 168, 1, 10};
    Bytes query(10, 0);
    const Bytes message = Enveloped(lanHost, kHostUdpPort, 254, query);

    EXPECT_TRUE(udp(message).empty());
    ASSERT_EQ(core.requests().size(), 1u);
    EXPECT_THAT(core.requests()[0].hostIp, ElementsAreArray(lanHost));

    core.setAllowNonLoopback(true);
    const auto out = udp(message);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_THAT(out[0].to, ElementsAreArray(lanHost));
}

TEST_F(SimCoreTest, MalformedRequestsAreIgnoredAndNotRecorded) {
    core.addSampleMatrix(1, 0, first);
    // This message is 27 bytes long: 14 of envelope, 6 of frame header, 6 of MAC and 1 check. It
    // must be answered before it is damaged, or the refusals below would prove little.
    const Bytes valid = Enveloped(kHost, kHostUdpPort, 82, Mac(core.device(0)));
    ASSERT_EQ(udp(valid).size(), 1u);
    core.clearRequests();

    struct Case {
        std::string what;
        Bytes message;
    };
    std::vector<Case> cases;
    // Every truncation, so a length check that reads one byte too far shows up under ASan.
    for (size_t n = 0; n < valid.size(); ++n) {
        cases.push_back(
            {"first " + std::to_string(n) + " bytes", Bytes(valid.begin(), valid.begin() + n)});
    }
    auto changed = [&](size_t at, int by) {
        Bytes m = valid;
        m[at] = static_cast<uint8_t>(m[at] + by);
        return m;
    };
    cases.push_back({"wrong magic", changed(0, 1)});
    cases.push_back({"wrong marker", changed(14, 1)});
    cases.push_back({"header check off", changed(19, 1)});
    cases.push_back({"data check off", changed(valid.size() - 1, 1)});
    cases.push_back({"body longer than the message", [&] {
                         // Raises the low byte of the body length from 7 to 8, one more than the
                         // message holds. The header check is raised with it, so the length is the
                         // only thing wrong.
                         Bytes m = changed(18, 1);
                         ++m[19];  // keep the header check right
                         return m;
                     }()});
    // Starts as a 21-byte message with body length 1, loses its check byte and then claims length
    // 0. The header check becomes the sum of the code bytes alone, 82, so it is still right. As
    // the length includes the check byte, 0 can never be valid.
    Bytes emptyBody = Enveloped(kHost, kHostUdpPort, 82, {});
    emptyBody.resize(20);
    emptyBody[18] = 0;  // body length 0
    emptyBody[19] = static_cast<uint8_t>(emptyBody[15] + emptyBody[16]);
    cases.push_back({"body length 0", emptyBody});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy, so reading past the end is caught by the sanitizers.
        const auto copy = std::make_unique<uint8_t[]>(c.message.size());
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.message.empty()) std::memcpy(copy.get(), c.message.data(), c.message.size());
        EXPECT_TRUE(core.handle(copy.get(), c.message.size(), false, kNoLocal).empty());
        // `first` is the address of a real device, so over TCP the message is refused for its form
        // and not because no device was found.
        EXPECT_TRUE(core.handle(copy.get(), c.message.size(), true, first).empty());
    }
    EXPECT_TRUE(core.handle(nullptr, 0, false, kNoLocal).empty());
    EXPECT_TRUE(core.requests().empty());
    EXPECT_EQ(udp(Concat(valid, {0xEE, 0xEE})).size(), 1u);  // trailing bytes are not an error
}

// Device 0 is a transmitter, device 1 a receiver; every case starts from factory settings.
TEST_F(SimCoreTest, EverySetReadsBackThroughItsGet) {
    core.addSampleMatrix(1, 1, first);
    const std::string block = "7F 00 00 32 FF FF 00 00 7F 00 00 FE";
    const std::string name = Text32("Studio Wall");
    // One row writes a value with one request and reads it with another, each by IP or by MAC.
    // `expected` is the whole data of the get's answer, including a status byte where that get has
    // one.
    struct Case {
        const char* what;
        int kind;  // 1 transmitter, 0 receiver, -1 both
        bool setByMac;
        int setCode;
        std::string setData;
        bool getByMac;
        int getCode;
        std::string getData;
        std::string expected;
    };
    // Some codes depend on the kind of device: 257 sets a bitrate on a transmitter and the screen
    // mode on a receiver. A bitrate set names the resolution first, so 00 2E E0 is 12000 for Full
    // HD. The downscale get returns both streams after the status; their defaults are 0 and 1, so
    // setting only HD to 2 reads 00 00 02.
    const Case cases[] = {
        {"DHCP", -1, false, 1, "01", false, 21, "00", "00 01"},
        {"DHCP set by MAC", -1, true, 98, "01", false, 21, "00", "00 01"},
        {"DHCP read by MAC", -1, false, 1, "01", true, 96, "", "00 01"},
        {"address block", -1, false, 3, block, false, 25, "00", "00 " + block},
        {"address block set by MAC", -1, true, 92, block, false, 25, "00", "00 " + block},
        {"address block read by MAC", -1, false, 3, block, true, 94, "", "00 " + block},
        {"group", -1, false, 5, "01 2C", false, 19, "00", "00 01 2C"},
        {"group set by MAC", -1, true, 80, "01 2C", false, 19, "00", "00 01 2C"},
        {"baud rate", -1, false, 7, "00 00 96 00", false, 23, "00", "00 00 00 96 00"},
        {"MAC", -1, false, 9, "02 11 22 33 44 55", false, 27, "00", "00 02 11 22 33 44 55"},
        {"name", -1, false, 29, name, false, 31, "00", name},
        {"name set by MAC", -1, true, 84, name, false, 31, "00", name},
        {"streaming mode", -1, false, 47, "01", false, 49, "00", "01"},
        {"stored data", -1, false, 498, "00 00 00 03 AA BB CC", false, 500, "00",
         "00 00 00 03 AA BB CC"},
        {"Full HD bitrate", 1, false, 257, "00 2E E0", false, 265, "00", "00 2E E0"},
        {"HD bitrate", 1, false, 257, "01 0B B8", false, 265, "01", "00 0B B8"},
        {"SD bitrate", 1, false, 257, "02 03 E8", false, 265, "02", "00 03 E8"},
        {"output path", 1, false, 261, "03", false, 267, "00", "00 03"},
        {"Full HD downscale", 1, false, 263, "00 02", false, 269, "00", "00 02 01"},
        {"HD downscale", 1, false, 263, "01 02", false, 269, "00", "00 00 02"},
        {"screen mode", 0, false, 257, "00", false, 261, "00", "00 00"},
        {"information display mode", 0, false, 265, "02", false, 267, "00", "02"},
    };
    for (const Case& c : cases) {
        for (int index : {0, 1}) {
            if (c.kind >= 0 && c.kind != core.device(index).type) continue;
            SCOPED_TRACE(std::string(c.what) + (index == 0 ? " (transmitter)" : " (receiver)"));
            // Undoes what earlier rows stored. The check that follows needs this: a value already
            // in place would let a set that does nothing pass.
            core.setDevice(index, core.factoryDefaults(index));
            ASSERT_NE(
                c.getByMac ? mac(index, c.getCode, c.getData) : ip(index, c.getCode, c.getData),
                c.expected)
                << "the default already reads back as the value set";
            EXPECT_EQ(
                c.setByMac ? mac(index, c.setCode, c.setData) : ip(index, c.setCode, c.setData),
                "00");
            EXPECT_EQ(
                c.getByMac ? mac(index, c.getCode, c.getData) : ip(index, c.getCode, c.getData),
                c.expected);
        }
    }
}

TEST_F(SimCoreTest, GetsReportKeptStateAndSetsWithoutGetsKeepTheirValue) {
    core.addSampleMatrix(2, 1, first);
    Device tx = core.device(0);
    tx.linkStatus = 0;
    tx.hdcpStatus = 1;
    tx.videoLock = 0;
    // Wider than the get can report: the answer holds only the low byte, 0x34. The same goes for
    // the receiver's 0x0107 below, read as 07.
    tx.param53 = 0x1234;
    for (uint8_t i = 0; i < 12; ++i) tx.param41[i] = static_cast<uint8_t>(0xA0 + i);
    for (uint8_t i = 0; i < 16; ++i) tx.param45[i] = static_cast<uint8_t>(0xB0 + i);
    tx.param259Value = 0x01020304;
    // Three entries of 128 bytes. The get puts the status, the four-byte value and the entry count
    // 03 before them.
    tx.param259Entries = Image(3 * 128);
    tx.setFirmwareVersion("TX 9.9");
    tx.setEncoderVersion("ENC 8.8");
    core.setDevice(0, tx);
    Device rx = core.device(2);
    rx.param259Value = 0x0107;
    rx.setFirmwareVersion("RX 7.7");
    core.setDevice(2, rx);

    struct Case {
        const char* what;
        int device;
        int code;
        std::string data;
        std::string expected;
    };
    // Device 1 was left untouched, so it shows the transmitter defaults: 00 01 C2 00 is a baud
    // rate of 115200 and 1F 40 a bitrate of 8000. A refused set answers with status 01 alone,
    // while a refused bitrate get still sends two zero bytes after it.
    const Case reads[] = {
        {"link", 0, 13, "00", "00 00"},
        {"HDCP", 0, 15, "00", "00 01"},
        {"video lock", 0, 17, "00", "00 00"},
        {"parameter 41", 0, 41, "00", ToHex(tx.param41, 12)},
        {"parameter 45", 0, 45, "00", ToHex(tx.param45, 16)},
        {"parameter 53: its low byte", 0, 53, "00", "00 34"},
        {"transmitter 259", 0, 259, "00", "00 01 02 03 04 03 " + ToHex(Image(3 * 128))},
        {"versions", 0, 271, "00", Text32("TX 9.9") + " " + Text32("ENC 8.8")},
        {"receiver 259: its low byte", 2, 259, "00", "00 07"},
        {"receiver version", 2, 269, "00", Text32("RX 7.7")},
        {"default baud rate", 1, 23, "00", "00 00 01 C2 00"},
        {"default Full HD bitrate", 1, 265, "00", "00 1F 40"},
        {"default downscale", 1, 269, "00", "00 00 01"},
        {"default output path", 1, 267, "00", "00 00"},
        {"default screen mode", 2, 261, "00", "00 01"},
        {"default information display mode", 2, 267, "00", "00"},
        {"no stored data", 1, 500, "00", "00 00 00 00"},
        {"bitrate of an unknown resolution is refused", 1, 265, "03", "01 00 00"},
        {"bitrate for an unknown resolution is refused", 1, 257, "03 00 10", "01"},
        {"downscale of an unknown stream is refused", 1, 263, "02 01", "01"},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ip(c.device, c.code, c.data), c.expected);
    }
    EXPECT_EQ(core.device(1).bitrateKbps[0], 8000);  // the refused sets changed nothing
    EXPECT_EQ(core.device(1).hdTarget, 1);

    const std::string block16 = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    EXPECT_EQ(ip(2, 11, block16), "00");
    EXPECT_EQ(ip(2, 43, "F0 E1 D2 C3 B4 A5 96 87 78 69 5A 4B 3C 2D 1E 0F"), "00");
    EXPECT_EQ(ip(2, 51, "05"), "00");
    EXPECT_EQ(mac(2, 108, "12 34"), "00");
    EXPECT_EQ(mac(2, 104), "00");
    // These values are checked in the device's own state, since no request is used here to read
    // them back. 12 34 must be taken high byte first, as 0x1234.
    const Device after = core.device(2);
    EXPECT_EQ(ToHex(after.param11, 16), block16);
    EXPECT_EQ(ToHex(after.param43, 16), "F0 E1 D2 C3 B4 A5 96 87 78 69 5A 4B 3C 2D 1E 0F");
    EXPECT_EQ(after.param51, 5);
    EXPECT_EQ(after.param108, 0x1234);
}

// The answer follows the groups as they are at the time of the request. Group 9 first has no
// transmitter and gives a zero address; once both transmitters join it, the one with the lower
// index is reported.
TEST_F(SimCoreTest, ReceiverReportsTheFirstTransmitterOfItsGroup) {
    core.addSampleMatrix(2, 1, first);  // transmitters in groups 1 and 2, the receiver in 1
    const std::string tx0 = ToHex(core.device(0).ip, 4);
    const std::string tx1 = ToHex(core.device(1).ip, 4);
    EXPECT_EQ(ip(2, 263), tx0);
    EXPECT_EQ(ip(2, 5, "00 02"), "00");
    EXPECT_EQ(ip(2, 263), tx1);
    EXPECT_EQ(ip(2, 5, "00 09"), "00");
    EXPECT_EQ(ip(2, 263), "00 00 00 00");
    EXPECT_EQ(mac(0, 80, "00 09"), "00");
    EXPECT_EQ(mac(1, 80, "00 09"), "00");
    EXPECT_EQ(ip(2, 263), tx0);
}

// A new address block is only configured: the device moves at its next boot, and only with
// DHCP off.
TEST_F(SimCoreTest, RebootIsAnsweredThenSilentThenBackOnTheRightAddress) {
    struct Case {
        const char* what;
        bool byMac;
        bool dhcp;
    };
    const Case cases[] = {
        {"by IP, DHCP off: configured block", false, false},
        {"by MAC, DHCP off: configured block", true, false},
        {"by IP, DHCP on: old address", false, true},
    };
    core.addSampleMatrix(1, 1, first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core.setDevice(1, core.factoryDefaults(1));
        core.setRebootMs(-1, 300);
        const Device before = core.device(1);
        const uint8_t moved[4] = {127, 0, 0, 50};
        EXPECT_EQ(ip(1, 3, "7F 00 00 32 FF 00 00 00 7F 00 00 FE"), "00");
        EXPECT_EQ(ip(1, 1, c.dhcp ? "01" : "00"), "00");
        EXPECT_THAT(core.device(1).ip, ElementsAreArray(before.ip));  // not moved yet

        const auto answer = c.byMac ? byMac(1, 100) : byIp(1, 240);
        ASSERT_EQ(Reply(answer, c.byMac ? 101 : 241), "00");
        // The reboot request itself is still answered, from the old address; the silence begins
        // after that.
        EXPECT_THAT(answer[0].from, ElementsAreArray(before.ip));
        EXPECT_TRUE(core.rebooting(1));

        // Silent to everything, but still recording.
        advance(299);
        core.clearRequests();
        EXPECT_EQ(udp(Query(0, 0)).size(), 1u);  // the transmitter alone
        EXPECT_EQ(mac(1, 96), "none");
        EXPECT_TRUE(tcp(Enveloped(kHost, kHostTcpPort, 21, {0x00}), before.ip).empty());
        // The discovery, the by-MAC get and the by-IP get. The last is still matched to device 1
        // by its old address, although the device does not answer.
        ASSERT_EQ(core.requests().size(), 3u);
        EXPECT_EQ(core.requests()[2].device, 1);

        advance(1);
        EXPECT_FALSE(core.rebooting(1));
        const uint8_t* expected = c.dhcp ? before.ip : moved;
        const Device back = core.device(1);
        // The size is given because `expected` is a plain pointer and the matcher cannot tell how
        // many octets it has.
        EXPECT_THAT(back.ip, ElementsAreArray(expected, 4));
        if (!c.dhcp) {
            EXPECT_EQ(ToHex(back.mask, 4), "FF 00 00 00");
            EXPECT_EQ(ToHex(back.gateway, 4), "7F 00 00 FE");
        }
        EXPECT_EQ(mac(1, 96), c.dhcp ? "00 01" : "00 00");
        const auto viaTcp = tcp(Enveloped(kHost, kHostTcpPort, 21, {0x00}), expected);
        ASSERT_EQ(Reply(viaTcp, 22), c.dhcp ? "00 01" : "00 00");
        EXPECT_THAT(viaTcp[0].from, ElementsAreArray(expected, 4));
        EXPECT_EQ(udp(Query(0, 0)).size(), 2u);
    }
}

TEST_F(SimCoreTest, FactoryResetRestoresTheSettingsAndReboots) {
    core.addSampleMatrix(1, 1, first);
    const Device defaults = core.device(0);
    // This variable hides the fixture's byMac() inside the loop, so the body sends its requests
    // through mac(), ip() and byIp().
    for (bool byMac : {false, true}) {
        SCOPED_TRACE(byMac ? "by MAC" : "by IP");
        core.setRebootMs(0, 300);
        Faults f;
        // A fault that leaves requests answered, so the sets below still work. The delay is only
        // reported with each answer and is not waited for here.
        f.delayMs = 5;
        core.setFaults(0, f);
        EXPECT_EQ(ip(0, 29, Text32("Renamed")), "00");
        EXPECT_EQ(ip(0, 5, "00 09"), "00");
        EXPECT_EQ(ip(0, 257, "00 03 E8"), "00");
        EXPECT_EQ(ip(0, 498, "00 00 00 01 5A"), "00");
        EXPECT_EQ(ip(0, 3, "7F 00 00 32 FF 00 00 00 7F 00 00 FE"), "00");
        // Four bytes of a four-byte image, so the upload is complete at once and there is an image
        // that can survive the reset.
        EXPECT_EQ(Reply(byIp(0, 37, Chunk(1, 4, 0, 4, Image(4))), 38), "00");

        EXPECT_EQ(byMac ? mac(0, 102) : ip(0, 35), "00");
        EXPECT_EQ(ip(0, 31), "none");  // rebooting
        advance(300);

        const Device d = core.device(0);
        EXPECT_EQ(d.nameText(), defaults.nameText());
        EXPECT_EQ(d.groupId, defaults.groupId);
        EXPECT_EQ(d.bitrateKbps[0], 8000);
        EXPECT_TRUE(d.storedData.empty());
        EXPECT_THAT(d.ip, ElementsAreArray(defaults.ip));  // back on the factory block
        EXPECT_THAT(d.staticIp, ElementsAreArray(defaults.ip));
        // Not settings: these survive.
        EXPECT_EQ(d.rebootMs, 300);
        EXPECT_EQ(d.faults.delayMs, 5);
        EXPECT_EQ(core.firmwareImage(0).size(), 4u);
        EXPECT_EQ(ip(0, 31), Text32(defaults.nameText()));
    }
}

// The refusals tell the cause: F0 for the image type, F1 for the total size, F2 for the offset, F3
// for the length or a short header, FF for a failed allocation. An earlier check wins, so a total
// of 0 gives F1 although its one byte also lies past the end of the image.
TEST_F(SimCoreTest, FirmwareChunksAreCheckedInOrder) {
    const Bytes ten = Image(10);
    const Bytes started = Chunk(1, 20, 0, 10, ten);  // a transmitter upload 10 bytes in
    struct Case {
        const char* what;
        int kind;                   // 1 transmitter, 0 receiver
        std::vector<Bytes> before;  // each accepted
        Bytes chunk;
        std::string expected;
        bool failAllocation = false;
    };
    // Rows aimed at one limit keep the other values valid. Offset 11 with 9 bytes still fits a
    // total of 20, so only the gap after byte 10 is wrong, and 8193 bytes fit a total of 9000, so
    // only the chunk limit is passed.
    const Case cases[] = {
        {"receiver takes only image type 0", 0, {}, Chunk(1, 10, 0, 10, ten), "F0"},
        {"receiver image", 0, {}, Chunk(0, 20, 0, 10, ten), "00"},
        {"transmitter takes no image type 0", 1, {}, Chunk(0, 10, 0, 10, ten), "F0"},
        {"transmitter takes no image type 3", 1, {}, Chunk(3, 10, 0, 10, ten), "F0"},
        {"encoder image", 1, {}, Chunk(2, 20, 0, 10, ten), "00"},
        {"image type changes mid-upload", 1, {started}, Chunk(2, 20, 10, 10, ten), "F0"},
        {"size 0", 1, {}, Chunk(1, 0, 0, 1, {0x01}), "F1"},
        {"size over 256 MiB", 1, {}, Chunk(1, (256u << 20) + 1, 0, 10, ten), "F1"},
        {"size of 256 MiB", 1, {}, Chunk(1, 256u << 20, 0, 10, ten), "00"},
        {"size changes mid-upload", 1, {started}, Chunk(1, 21, 10, 10, ten), "F1"},
        {"offset 0 starts again with any size", 1, {started}, Chunk(1, 30, 0, 10, ten), "00"},
        {"offset past the bytes so far", 1, {started}, Chunk(1, 20, 11, 9, Image(9)), "F2"},
        {"offset behind the bytes so far", 1, {started}, Chunk(1, 20, 9, 10, ten), "F2"},
        {"offset with no upload started", 0, {}, Chunk(0, 20, 10, 10, ten), "F2"},
        {"length 0", 1, {}, Chunk(1, 10, 0, 0, {}), "F3"},
        {"length over 8192", 1, {}, Chunk(1, 9000, 0, 8193, Image(8193)), "F3"},
        {"length of 8192", 1, {}, Chunk(1, 9000, 0, 8192, Image(8192)), "00"},
        {"fewer bytes than the length", 1, {}, Chunk(1, 10, 0, 10, Image(9)), "F3"},
        {"more bytes than the length", 1, {}, Chunk(1, 10, 0, 9, ten), "F3"},
        {"chunk past the end of the image", 1, {started}, Chunk(1, 20, 10, 11, Image(11)), "F3"},
        {"header cut short", 1, {}, Bytes(started.begin(), started.begin() + 12), "F3"},
        {"allocation fails", 1, {}, Chunk(1, 10, 0, 10, ten), "FF", true},
    };
    // Each case on a device of its own, so no upload carries over.
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    core.addSampleMatrix(n, n, first);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Transmitters hold indexes 0 to n - 1 and receivers n to 2n - 1. With 22 rows, row 1 is a
        // receiver case and uses device 23.
        const int device = c.kind == 1 ? i : n + i;
        for (const Bytes& chunk : c.before) ASSERT_EQ(Reply(byIp(device, 37, chunk), 38), "00");
        Faults f;
        f.failAllocation = c.failAllocation;
        // Set after the preparing chunks, so a failing allocation can only hit the chunk under
        // test.
        core.setFaults(device, f);
        EXPECT_EQ(Reply(byIp(device, 37, c.chunk), 38), c.expected);
        // Holds for the accepted rows too, since each of them leaves its image incomplete, such as
        // 10 bytes of 20 or 8192 of 9000.
        EXPECT_EQ(ip(device, 39), "00");  // no upload completed
    }
}

TEST_F(SimCoreTest, CompleteUploadIsKeptWholeThenUpgradesOnTheClock) {
    core.addSampleMatrix(1, 1, first);
    // Index -1 sets the time for all devices, so both cases below upgrade in 400 ms.
    core.setUpgradeMs(-1, 400);
    struct Case {
        const char* what;
        int device;
        uint8_t type;
        bool failUpgrade;
        std::string finalState;
    };
    const Case cases[] = {
        {"encoder image, upgrade succeeds", 0, 2, false, "02"},
        {"receiver image, upgrade fails", 1, 0, true, "03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Faults f;
        f.failUpgrade = c.failUpgrade;
        core.setFaults(c.device, f);
        EXPECT_EQ(ip(c.device, 39), "00");  // nothing uploaded yet

        const Bytes image = Image(20000, c.type);
        const uint32_t total = static_cast<uint32_t>(image.size());
        core.clearRequests();
        // 20000 bytes go out as 8192, 8192 and 3616, at offsets 0, 8192 and 16384. The state is
        // asked before each chunk and must stay 0 until the last one is in.
        for (uint32_t offset = 0; offset < total; offset += 8192) {
            const uint32_t n = std::min<uint32_t>(8192, total - offset);
            const Bytes part(image.begin() + offset, image.begin() + offset + n);
            EXPECT_EQ(ip(c.device, 39), "00");
            EXPECT_EQ(Reply(byIp(c.device, 37, Chunk(c.type, total, offset, n, part)), 38), "00");
            // A misplaced chunk is refused and leaves the upload where it was.
            EXPECT_EQ(Reply(byIp(c.device, 37, Chunk(c.type, total, offset + 1, 1, {0})), 38),
                      "F2");
        }
        EXPECT_EQ(core.firmwareImage(c.device), image);
        EXPECT_EQ(core.firmwareImageType(c.device), c.type);

        // The log keeps the head of each chunk, and its whole length.
        const auto log = core.requests();
        ASSERT_FALSE(log.empty());
        // Entry 0 is the state query sent ahead of the first chunk, so the first chunk is entry 1.
        // Its full length of 13 + 8192 is logged, but only the first 256 bytes are kept: the
        // header and 243 bytes of the image.
        EXPECT_EQ(log[1].code, 37);
        EXPECT_EQ(log[1].dataLength, 13u + 8192u);
        const Bytes head = Chunk(c.type, total, 0, 8192, image);
        EXPECT_EQ(log[1].data, Bytes(head.begin(), head.begin() + 256));

        // The last chunk starts the upgrade by itself. The state stays 1 through 399 ms and turns
        // to 2 for success or 3 for failure at 400.
        EXPECT_EQ(ip(c.device, 39), "01");
        advance(399);
        EXPECT_EQ(ip(c.device, 39), "01");
        advance(1);
        EXPECT_EQ(ip(c.device, 39), c.finalState);
        EXPECT_EQ(core.upgradeState(c.device), std::stoi(c.finalState));

        // A new upload replaces the old image and starts from state 0 again.
        EXPECT_EQ(Reply(byIp(c.device, 37, Chunk(c.type, 9, 0, 4, Image(4))), 38), "00");
        // Only 4 of the 9 announced bytes have arrived, so the image is readable while its upload
        // is still under way.
        EXPECT_EQ(core.firmwareImage(c.device), Image(4));
        EXPECT_EQ(ip(c.device, 39), "00");
    }
}

TEST_F(SimCoreTest, UpgradeStateScriptIsTakenOneEntryPerQuery) {
    core.addSampleMatrix(1, 0, first);
    ASSERT_EQ(Reply(byIp(0, 37, Chunk(1, 4, 0, 4, Image(4))), 38), "00");  // upgrading: 1
    // Each state query takes one entry: a number is reported as the state, and the two constants
    // suppress or damage that one answer. The clock is not moved, so the device's own state stays
    // 1 underneath and shows again after the fourth entry.
    core.setUpgradeStateScript(0, {2, vaxosim::kScriptNoAnswer, 0, vaxosim::kScriptCorrupt});
    EXPECT_EQ(ip(0, 39), "02");
    EXPECT_EQ(ip(0, 39), "none");
    EXPECT_EQ(ip(0, 39), "00");
    EXPECT_EQ(ip(0, 39), "corrupt header");
    EXPECT_EQ(ip(0, 39), "01");  // the script is used up: the device's own state
    EXPECT_TRUE(core.device(0).faults.upgradeStateScript.empty());
}

TEST_F(SimCoreTest, RequestLogDropsTheOldestBeyondItsLimit) {
    core.addSampleMatrix(1, 0, first);
    core.setRequestLogLimit(3);
    // Five requests against a limit of three: 13 and 15 are dropped, leaving 17, 19 and 21 with
    // the oldest first.
    for (int code : {13, 15, 17, 19, 21}) byIp(0, code);
    const auto log = core.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, 17);
    EXPECT_EQ(log[2].code, 21);
}

TEST(SimSample, AddressesCountUpSkippingNetworkAndBroadcastOctets) {
    struct Case {
        uint8_t first[4];
        int n;
        uint8_t expected[4];
    };
    const Case cases[] = {
        {{127, 0, 0, 2}, 0, {127, 0, 0, 2}},      {{127, 0, 0, 2}, 252, {127, 0, 0, 254}},
        {{127, 0, 0, 2}, 253, {127, 0, 1, 1}},    {{127, 0, 0, 0}, 0, {127, 0, 0, 1}},
        {{127, 0, 0, 255}, 0, {127, 0, 1, 1}},    {{127, 0, 255, 254}, 1, {127, 1, 0, 1}},
        {{127, 0, 0, 2}, 2000, {127, 0, 7, 224}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const Device d = SimCore::makeSampleDevice(1, c.n, c.first);
        EXPECT_THAT(d.ip, ElementsAreArray(c.expected));
    }
}

TEST(SimSample, ThousandsOfDevicesAreDistinctAndAllAnswerOneDiscovery) {
    SimCore core;
    const uint8_t first[4] = {127, 0, 0, 2};
    const int tx = 300;
    const int rx = 1800;
    core.addSampleMatrix(tx, rx, first);
    ASSERT_EQ(core.deviceCount(), tx + rx);

    std::set<std::string> names, macs;
    uint32_t previous = 0;
    for (int i = 0; i < core.deviceCount(); ++i) {
        const Device d = core.device(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(d.type, i < tx ? 1 : 0);
        EXPECT_FALSE(d.nameText().empty());
        // The type in front keeps the two kinds apart, so a transmitter and a receiver may share a
        // name but two devices of one kind may not.
        names.insert(std::to_string(d.type) + d.nameText());
        // Built from a byte range, so zero bytes within a MAC do not cut the string short.
        macs.insert(std::string(d.mac, d.mac + 6));
        EXPECT_EQ(d.ip[0], 127);
        EXPECT_NE(d.ip[3], 0);
        EXPECT_NE(d.ip[3], 255);
        // Strictly rising addresses are also distinct, so they need no set of their own.
        EXPECT_GT(AsNumber(d.ip), previous);
        previous = AsNumber(d.ip);
        EXPECT_GE(d.deviceId, 1);
        if (i < tx) {
            EXPECT_EQ(d.groupId, i + 1);
        } else {
            // Receivers are put into groups 1 to 300, each of which has a transmitter, as
            // transmitter i is in group i + 1.
            EXPECT_GE(d.groupId, 1);
            EXPECT_LE(d.groupId, tx);
        }
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(tx + rx));
    EXPECT_EQ(macs.size(), static_cast<size_t>(tx + rx));
    EXPECT_EQ(core.device(0).nameText(), "Lobby Camera 1");
    EXPECT_EQ(core.device(tx).nameText(), "Lobby Display 1");

    const Bytes query = Query(0, 0);
    EXPECT_EQ(core.handle(query.data(), query.size(), false, kNoLocal).size(),
              static_cast<size_t>(tx + rx));
}

// Worth most under the thread sanitizer: the server thread handles discovery, reboots and
// firmware chunks while a test reads the log, the devices and the image, and changes faults.
TEST(SimCoreThreads, HandlingWhileStateIsReadAndFaultsChange) {
    SimCore core;
    const uint8_t first[4] = {127, 0, 0, 2};
    core.addSampleMatrix(2, 2, first);
    // A reboot of 0 ms is over at once, so the many reboots of device 3 exercise the state change
    // without a wait; this test runs on the core's own clock.
    core.setRebootMs(-1, 0);
    const Device tx = core.device(0);
    const Bytes query = Query(0, 0);
    const Bytes reboot = Enveloped(kHost, kHostUdpPort, 100, Mac(core.device(3)));
    std::thread server([&] {
        for (uint32_t i = 0; i < 200; ++i) {
            core.handle(query.data(), query.size(), false, kNoLocal);
            core.handle(reboot.data(), reboot.size(), false, kNoLocal);
            // One byte per chunk at offset i, so the 200 chunks form one upload that is complete
            // with the last. This only works because a single thread sends them in order.
            const Bytes chunk =
                Enveloped(kHost, kHostTcpPort, 37, Chunk(1, 200, i, 1, {static_cast<uint8_t>(i)}));
            core.handle(chunk.data(), chunk.size(), true, tx.ip);
        }
    });
    for (int i = 0; i < 200; ++i) {
        Faults f;
        f.delayMs = i;
        // Reaches devices 1 to 3 only. Device 0 receives the upload, and its faults are left
        // alone.
        core.setFaults(1 + i % 3, f);
        (void)core.requests();
        (void)core.device(3);
        (void)core.rebooting(3);
        (void)core.firmwareImage(0);
    }
    // The final checks need the server thread to be finished, or the counts and the image could
    // still be growing.
    server.join();
    // 200 rounds of three requests, all logged whether or not they were answered.
    EXPECT_EQ(core.requests().size(), 600u);
    Bytes image(200);
    // Chunk i carried the byte i, so the finished image must count from 0 to 199.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(core.firmwareImage(0), image);
}

}  // namespace
