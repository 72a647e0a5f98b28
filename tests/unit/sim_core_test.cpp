// The simulator core without sockets: hand-built request bytes in, answers checked byte for
// byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "vaxo_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using vaxosim::Device;
using vaxosim::Faults;
using vaxosim::Outgoing;
using vaxosim::SimCore;

const uint8_t kHost[4] = {127, 0, 0, 1};
const uint8_t kNoLocal[4] = {0, 0, 0, 0};
constexpr uint16_t kHostUdpPort = 9012;
constexpr uint16_t kHostTcpPort = 9011;

// Frame laid out by hand here, independent of the codec under test elsewhere.
Bytes Frame(int code, const Bytes& data) {
    const int body = static_cast<int>(data.size()) + 1;
    Bytes f = {0x74, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
               static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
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

Bytes Query(uint8_t typeFilter, uint8_t type) {
    Bytes data(10, 0);
    data[0] = typeFilter;
    data[1] = type;
    return Enveloped(kHost, kHostUdpPort, 254, data);
}

uint32_t AsNumber(const uint8_t ip[4]) {
    return static_cast<uint32_t>(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3];
}

class SimCoreTest : public ::testing::Test {
  protected:
    std::vector<Outgoing> udp(const Bytes& message) {
        return core.handle(message.data(), message.size(), false, kNoLocal);
    }
    std::vector<Outgoing> tcp(const Bytes& message, const uint8_t local[4]) {
        return core.handle(message.data(), message.size(), true, local);
    }
    // A by-MAC request to device `index`.
    std::vector<Outgoing> byMac(int index, int code, const Bytes& args = {}) {
        return udp(Enveloped(kHost, kHostUdpPort, code, Concat(Mac(core.device(index)), args)));
    }

    SimCore core;
    const uint8_t first[4] = {127, 0, 0, 2};
};

TEST(SimDevice, NameIsCutToThirtyTwoBytesAndReadBackWithoutPadding) {
    Device d;
    d.setName("Boardroom Display 3");
    EXPECT_EQ(d.nameText(), "Boardroom Display 3");
    EXPECT_EQ(d.name[19], 0);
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
    core.addSampleMatrix(0, 1, rxIp);
    const Device rx = core.device(1);

    const Bytes query = {0x56, 0x41, 0x58, 0x4F, 0x5F, 0x43, 0x4D, 0x44, 0x7F, 0x00, 0x00,
                         0x01, 0x23, 0x34, 0x74, 0x00, 0xFE, 0x00, 0x0B, 0x09, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto out = udp(query);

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
    const Case cases[] = {{0, 0, 5, -1}, {0, 1, 5, -1}, {1, 1, 2, 1}, {1, 0, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "filter " << int(c.typeFilter) << " type " << int(c.type));
        const auto out = udp(Query(c.typeFilter, c.type));
        ASSERT_EQ(out.size(), c.answers);
        for (const Outgoing& o : out) {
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
    EXPECT_THAT(found[1].bytes, ElementsAreArray(UdpAnswer(d, 255, Record(d))));
}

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
    const Case cases[] = {
        {"unknown MAC", Enveloped(kHost, kHostUdpPort, 82, {0x00, 0x1A, 0x2B, 0x77, 0x77, 0x77}),
         false, kNoLocal, -1},
        {"unknown by-MAC code", Enveloped(kHost, kHostUdpPort, 120, Mac(tx)), false, kNoLocal, 0},
        {"by-MAC data shorter than a MAC", Enveloped(kHost, kHostUdpPort, 82, {0x00, 0x1A}), false,
         kNoLocal, -1},
        {"set group without the group", Enveloped(kHost, kHostUdpPort, 80, Mac(tx)), false,
         kNoLocal, 0},
        {"TCP command without a hook", Enveloped(kHost, kHostTcpPort, 13, {0x00}), true, tx.ip, 0},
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
    EXPECT_EQ(core.device(0).groupId, tx.groupId);
}

TEST_F(SimCoreTest, HookAnswersOnEitherTransportInPlaceOfBuiltIns) {
    core.addSampleMatrix(2, 0, first);
    const Device tx = core.device(1);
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
    const Bytes good = UdpAnswer(d, 83, {0x00, 0x00, 0x01});
    Bytes badHeader = good;
    ++badHeader[14 + 5];
    Bytes badData = good;
    ++badData.back();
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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
    EXPECT_THAT(senders(firstPass), ElementsAreArray({4, 5}));
    EXPECT_EQ(firstPass[0].delayMs, 100);
    const Device d2 = core.device(2);
    Bytes corrupted = UdpAnswer(d2, 255, Record(d2));
    ++corrupted.back();
    EXPECT_THAT(firstPass[0].bytes, ElementsAreArray(corrupted));
    EXPECT_THAT(senders(udp(Query(0, 0))), ElementsAreArray({3, 4, 5}));
}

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
                         Bytes m = changed(18, 1);
                         ++m[19];  // keep the header check right
                         return m;
                     }()});
    Bytes emptyBody = Enveloped(kHost, kHostUdpPort, 82, {});
    emptyBody.resize(20);
    emptyBody[18] = 0;  // body length 0
    emptyBody[19] = static_cast<uint8_t>(emptyBody[15] + emptyBody[16]);
    cases.push_back({"body length 0", emptyBody});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy, so reading past the end is caught by the sanitizers.
        const auto copy = std::make_unique<uint8_t[]>(c.message.size());
        if (!c.message.empty()) std::memcpy(copy.get(), c.message.data(), c.message.size());
        EXPECT_TRUE(core.handle(copy.get(), c.message.size(), false, kNoLocal).empty());
        EXPECT_TRUE(core.handle(copy.get(), c.message.size(), true, first).empty());
    }
    EXPECT_TRUE(core.handle(nullptr, 0, false, kNoLocal).empty());
    EXPECT_TRUE(core.requests().empty());
    EXPECT_EQ(udp(Concat(valid, {0xEE, 0xEE})).size(), 1u);  // trailing bytes are not an error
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
        names.insert(std::to_string(d.type) + d.nameText());
        macs.insert(std::string(d.mac, d.mac + 6));
        EXPECT_EQ(d.ip[0], 127);
        EXPECT_NE(d.ip[3], 0);
        EXPECT_NE(d.ip[3], 255);
        EXPECT_GT(AsNumber(d.ip), previous);
        previous = AsNumber(d.ip);
        EXPECT_GE(d.deviceId, 1);
        if (i < tx) {
            EXPECT_EQ(d.groupId, i + 1);
        } else {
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

// Worth most under the thread sanitizer: the server thread handles while a test reads the log
// and changes faults.
TEST(SimCoreThreads, HandlingWhileTheLogIsReadAndFaultsChange) {
    SimCore core;
    const uint8_t first[4] = {127, 0, 0, 2};
    core.addSampleMatrix(2, 2, first);
    const Bytes query = Query(0, 0);
    std::thread server([&] {
        for (int i = 0; i < 200; ++i) core.handle(query.data(), query.size(), false, kNoLocal);
    });
    for (int i = 0; i < 200; ++i) {
        Faults f;
        f.delayMs = i;
        core.setFaults(i % 4, f);
        (void)core.requests();
    }
    server.join();
    EXPECT_EQ(core.requests().size(), 200u);
}

}  // namespace
