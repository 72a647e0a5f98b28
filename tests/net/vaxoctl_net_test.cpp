// vaxoctl as a script runs it: the real program against the in-process simulator, its output,
// exit status and the requests the devices received.
#include <cstdio>
#include <fstream>

#include "vaxoctl_run.h"

namespace {

std::vector<int> Codes(const std::vector<vaxosim::ReceivedRequest>& requests) {
    std::vector<int> codes;
    for (const auto& r : requests) codes.push_back(r.code);
    return codes;
}

TEST_F(VaxoctlTest, ScanListsTransmittersThenReceivers) {
    const ProgramRun json = Vaxoctl({"scan", "--seconds", "0", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{254, 254}))
        << "0 seconds scan for one: two passes";
    const std::string first =
        "{\"tx\":[{\"id\":1,\"name\":\"Lobby Camera "
        "1\",\"group\":1,\"ip\":\"127.0.0.2\",\"mac\":\"" +
        Mac(0) + "\",\"type\":1,\"infoWord\":258,\"infoBytes\":\"102030\"},";
    EXPECT_EQ(json.out.substr(0, first.size()), first);
    EXPECT_NE(json.out.find("],\"rx\":[{\"id\":1,\"name\":\"Lobby Display 1\""), std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_TRUE(json.err.empty()) << "no trace without --trace: " << json.err;

    sim.core().clearRequests();
    const ProgramRun text = Vaxoctl({"scan", "--seconds", "1", "--trace"});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Transmitters: 2"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Boardroom Display 1"), std::string::npos);
    EXPECT_NE(text.err.find("Broadcast IP:127.255.255.255"), std::string::npos)
        << "--trace goes to stderr";
}

TEST_F(VaxoctlTest, ByMacCommands) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string data;  // after the MAC
    } const cases[] = {
        {{"set-name", Mac(2), "Foyer"}, 84, ToHex(Hex("46 6F 79 65 72") + Bytes(27, 0))},
        {{"set-group", Mac(2), "300"}, 80, "01 2C"},
        {{"set-id", "00:1a:2b:20:00:00", "7"}, 88, "07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        sim.core().clearRequests();
        const ProgramRun run = Vaxoctl(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto sent = sim.core().requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(ToHex(sent[0].data), ToHex(Hex(Mac(2)) + Hex(c.data)));
    }
    const vaxosim::Device d = sim.core().device(2);
    EXPECT_EQ(d.nameText(), "Foyer");
    EXPECT_EQ(d.groupId, 300);
    EXPECT_EQ(d.deviceId, 7);
}

TEST_F(VaxoctlTest, BadInputSendsNothingAndExits2) {
    const std::string image = ::testing::TempDir() + "no_such_image.pkg";
    const std::vector<std::vector<std::string>> cases = {
        {"set-group", "00:1A:2B", "3"},
        {"set-group", Mac(2), "70000"},
        {"set-id", Mac(2), "256"},
        {"set-name", Mac(2), std::string(33, 'x')},
        {"set-name", Mac(2), ""},
        {"ip", Mac(2), "--ip", "10.0.0.300"},
        {"set", Ip(0), "--kind", "tx", "uartBaudrate=1234"},
        {"set", Ip(0), "--kind", "tx", "colour=blue"},
        {"set", Ip(2), "--kind", "rx", "osdMode=3"},
        {"upgrade", Ip(2), image, "--image", "rx"},
        {"status", Ip(0), "--kind", "both"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 2 ? args.back() : ""));
        const ProgramRun run = Vaxoctl(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    }
    EXPECT_TRUE(sim.core().requests().empty());
}

TEST_F(VaxoctlTest, SilentDeviceExits1AndBusyPortsExit3) {
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(2, silent);
    const ProgramRun run = Vaxoctl({"set-group", Mac(2), "4"});
    EXPECT_EQ(run.status, 1);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in port = RawAddress("0.0.0.0", VAXO_HOST_UDP_PORT);
    ASSERT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&port), sizeof port), 0);
    const ProgramRun busy = Vaxoctl({"scan"});
    close(udp);
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;
}

TEST_F(VaxoctlTest, RouteByNameOrMac) {
    const vaxosim::Device tx = sim.core().device(1);
    const ProgramRun byName =
        Vaxoctl({"route", "Studio A Display 1", "Boardroom Camera 1", "--seconds", "0", "--json"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(sim.core().device(4).groupId, tx.groupId);
    EXPECT_NE(byName.out.find("\"ok\":true"), std::string::npos);
    const ProgramRun unknown =
        Vaxoctl({"route", "Nowhere", "Boardroom Camera 1", "--seconds", "0"});
    EXPECT_EQ(unknown.status, 2);
}

TEST_F(VaxoctlTest, NetworkSettingsByMac) {
    const ProgramRun read = Vaxoctl({"ip", Mac(3), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "{\"ip\":\"" + Ip(3) +
                  "\",\"netmask\":\"255.0.0.0\",\"gateway\":\"127.0.0.1\",\"dhcp\":false}\n");

    sim.core().clearRequests();
    const ProgramRun dhcp = Vaxoctl({"ip", Mac(3), "--dhcp", "on"});
    EXPECT_EQ(dhcp.status, 0) << dhcp.err;
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{94, 96, 98}));
    EXPECT_TRUE(sim.core().device(3).dhcp);
}

TEST_F(VaxoctlTest, ModesSaveShowApplyDelete) {
    auto withFile = [this](std::vector<std::string> args) {
        args.insert(args.begin(), {"--mode-file", modeFile});
        return Vaxoctl(args);
    };
    ASSERT_EQ(withFile({"modes", "save", "Morning", "--seconds", "0"}).status, 0);
    ASSERT_EQ(withFile({"modes", "save", "Evening", "--seconds", "0"}).status, 0);
    ASSERT_EQ(withFile({"modes", "save", "Morning", "--seconds", "0"}).status, 0);
    const ProgramRun list = withFile({"modes", "list", "--json"});
    EXPECT_EQ(list.out, "{\"modes\":[\"Evening\",\"Morning\"]}\n")
        << "a replaced mode moves to the end";

    const ProgramRun show = withFile({"modes", "show", "Morning", "--json"});
    ASSERT_EQ(show.status, 0);
    EXPECT_NE(show.out.find(
                  "\"tx\":[{\"id\":\"1\",\"name\":\"Lobby Camera 1\",\"chanel\":\"1\",\"mac\":\"" +
                  Mac(0) + "\"}"),
              std::string::npos)
        << show.out;

    // The matrix drifts from the stored mode; apply puts it back.
    vaxosim::Device moved = sim.core().device(3);
    const uint16_t group = moved.groupId;
    moved.groupId = 77;
    moved.setName("Renamed");
    sim.core().setDevice(3, moved);
    sim.core().clearRequests();
    const ProgramRun dry =
        withFile({"modes", "apply", "Morning", "--seconds", "0", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "{\"commands\":[{\"kind\":\"rx\",\"mac\":\"" + Mac(3) +
                           "\",\"field\":\"name\",\"value\":\"Boardroom Display "
                           "1\",\"ok\":true},{\"kind\":\"rx\",\"mac\":\"" +
                           Mac(3) + "\",\"field\":\"group\",\"value\":\"" + std::to_string(group) +
                           "\",\"ok\":true}]}\n");
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{254, 254})) << "a dry run only scans";

    const ProgramRun apply = withFile({"modes", "apply", "Morning", "--seconds", "0"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(sim.core().device(3).groupId, group);
    EXPECT_EQ(sim.core().device(3).nameText(), "Boardroom Display 1");

    EXPECT_EQ(withFile({"modes", "delete", "Morning"}).status, 0);
    EXPECT_EQ(withFile({"modes", "list"}).out, "Evening\n");
    EXPECT_EQ(withFile({"modes", "show", "Morning"}).status, 2);
}

TEST_F(VaxoctlTest, SettingsSetStatusRebootReset) {
    const ProgramRun tx = Vaxoctl({"settings", Ip(0), "--kind", "tx", "--json"});
    ASSERT_EQ(tx.status, 0) << tx.err;
    for (const char* key :
         {"\"deviceName\":\"Lobby Camera 1\"", "\"ipSetup\":{\"ip\":\"127.0.0.2\"",
          "\"uartBaudrate\":115200", "\"fHdBitrate\":", "\"groupId\":1", "\"macAddress\":\"",
          "\"encoderFirmwareVersion\":"})
        EXPECT_NE(tx.out.find(key), std::string::npos) << key << " in " << tx.out;

    sim.core().clearRequests();
    const ProgramRun set =
        Vaxoctl({"set", Ip(2), "--kind", "rx", "osdMode=2", "uartBaudrate=9600", "screenMode=0"});
    EXPECT_EQ(set.status, 0) << set.err;
    const auto sent = sim.core().requests();
    ASSERT_GE(sent.size(), 3u);
    // After the reads: screen mode, baud rate, OSD mode, in the page's order.
    EXPECT_EQ((std::vector<int>{sent[sent.size() - 3].code, sent[sent.size() - 2].code,
                                sent.back().code}),
              (std::vector<int>{257, 7, 265}));
    EXPECT_EQ(sim.core().device(2).infoDisplayMode, 2);

    const ProgramRun status = Vaxoctl({"status", Ip(2), "--kind", "rx", "--json"});
    EXPECT_EQ(status.out, "{\"link\":1,\"videoLock\":1,\"hdcp\":0,\"txIpAddress\":\"127.0.0.2\"}\n")
        << status.err;

    sim.core().clearRequests();
    EXPECT_EQ(Vaxoctl({"reboot", Ip(0), "--kind", "tx"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Vaxoctl({"factory-reset", Ip(2), "--kind", "rx"}).status, 0);
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{240, 35}));
}

TEST_F(VaxoctlTest, FirmwareUpgrade) {
    const std::string path = ::testing::TempDir() + "vaxoctl_image.pkg";
    {
        std::ofstream file(path, std::ios::binary);
        const std::string bytes(20000, '\x5A');
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const ProgramRun ok = Vaxoctl({"upgrade", Ip(2), path, "--image", "rx"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Firmware Upgrade Is Success!\n");
    EXPECT_EQ(sim.core().firmwareImage(2).size(), 20000u);

    vaxosim::Faults fails;
    fails.failUpgrade = true;
    sim.core().setFaults(0, fails);
    const ProgramRun failed = Vaxoctl({"upgrade", Ip(0), path, "--image", "encoder", "--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "{\"state\":3,\"text\":\"Firmware Upgrade Is Failed!\",\"ok\":false}\n");
    EXPECT_EQ(sim.core().firmwareImageType(0), 2);
    std::remove(path.c_str());
}

}  // namespace
