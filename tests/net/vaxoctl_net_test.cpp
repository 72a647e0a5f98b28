// vaxoctl as a script runs it: the real program against the in-process simulator, its output,
// exit status and the requests the devices received.
#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/net/vaxoctl_run.h"

namespace {

// Keeps the order of arrival and any repeats, so comparing the result with a literal list checks
// which requests were sent, how many and in what order.
std::vector<int> Codes(const std::vector<vaxosim::ReceivedRequest>& requests) {
    std::vector<int> codes;
    for (const auto& r : requests) codes.push_back(r.code);
    return codes;
}

TEST_F(VaxoctlTest, ScanListsTransmittersThenReceivers) {
    // Each Vaxoctl call is a separate run of the program, so nothing found by one scan is known to
    // the next call; only the simulator's devices and files on disk carry over.
    const ProgramRun json = Vaxoctl({"scan", "--seconds", "0", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{254, 254}))
        << "0 seconds scan for one: two passes";
    // Compared as a prefix, so the key order and the number-versus-string form of every value in
    // the first transmitter are fixed, while the rows after it may change without breaking the
    // test.
    const std::string first =
        "{\"tx\":[{\"id\":1,\"name\":\"Lobby Camera "
        "1\",\"group\":1,\"ip\":\"127.0.0.2\",\"mac\":\"" +
        Mac(0) + "\",\"type\":1,\"infoWord\":258,\"infoBytes\":\"102030\"},";
    EXPECT_EQ(json.out.substr(0, first.size()), first);
    // The leading "]," ties the receivers to the place right after the closed transmitter array,
    // so a receiver listed under "tx" would not match.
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
    // Each row gives the one command expected after the discovery. A name fills a fixed 32-byte
    // field: "Foyer" is 5 bytes, followed by 27 zeros. A group is two bytes, high byte first: 300
    // is 0x012C, sent as 01 2C. An ID is a single byte: "010" gives 0A, where an octal reading
    // would give 08.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string data;  // after the MAC
    } const cases[] = {
        {{"set-name", Mac(2), "Foyer"}, 84, ToHex(Hex("46 6F 79 65 72") + Bytes(27, 0))},
        {{"set-group", Mac(2), "300"}, 80, "01 2C"},
        {{"set-id", Mac(2), "010"}, 88, "0A"},  // leading zeros: decimal still, never octal
        {{"set-id", "00:1a:2b:20:00:00", "7"}, 88, "07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        sim.core().clearRequests();
        const ProgramRun run = Vaxoctl(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // No scan in the process: a discovery finds where the device answers from first.
        const auto sent = sim.core().requests();
        // Has to be fatal, since the lines below index both entries. It also shows that the
        // command is sent once, with no further request after it.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].code, VAXO_QUERY_CODE);
        EXPECT_EQ(sent[1].code, c.code);
        // The expected address is Mac(2) for every row, including the one that spells it out in
        // lower case, so the case of the hexadecimal digits must make no difference to the bytes
        // sent.
        EXPECT_EQ(ToHex(sent[1].data), ToHex(Hex(Mac(2)) + Hex(c.data)));
    }
    // All rows act on device 2 and their effects add up. Two of them set the ID, first to 10 and
    // then to 7, so the last one decides what is found here.
    const vaxosim::Device d = sim.core().device(2);
    EXPECT_EQ(d.nameText(), "Foyer");
    EXPECT_EQ(d.groupId, 300);
    EXPECT_EQ(d.deviceId, 7);
}

TEST_F(VaxoctlTest, BadInputSendsNothingAndExits2) {
    // The process ID in the name keeps test programs running at the same time from sharing a
    // directory. mkdir fails if the directory already exists, so the test begins with an empty
    // one.
    const std::string dir = ::testing::TempDir() + "vaxoctl_bad_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // Never created: this path stands for the missing file. The directory itself is also passed as
    // an image below, as a path that exists but is no regular file.
    const std::string image = dir + "/no_such_image.pkg";
    const std::string empty = dir + "/empty.pkg", fifo = dir + "/fifo.pkg", huge = dir + "/huge";
    WriteFile(empty, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it for reading would block
    // One byte beyond what the chunk header's signed 32-bit size carries; sparse, so no disk.
    WriteFile(huge, "");
    // 2147483648 is 2^31, while the largest signed 32-bit value is 2147483647. truncate extends
    // the empty file with a hole, so the size is reported without the data being written.
    ASSERT_EQ(truncate(huge.c_str(), 2147483648LL), 0);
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
        {"upgrade", Ip(2), dir, "--image", "rx"},
        {"upgrade", Ip(2), empty, "--image", "rx"},
        {"upgrade", Ip(2), fifo, "--image", "rx"},
        {"upgrade", Ip(2), huge, "--image", "tx"},
        {"set-name", Mac(2), "\xFF\xFE"},
        {"set-name", Mac(2), "Caf\xC3"},  // a sequence cut short
        {"set-name", Mac(2), "Bell\x07"},
        {"set-name", Mac(2), "Next\xC2\x85"},  // a C1 control
        {"set", Ip(2), "--kind", "rx", "deviceName=Tab\tStop"},
        {"set", Ip(0), "--kind", "tx", "deviceName=\xC0\xAF"},  // an overlong form
        {"status", Ip(0), "--kind", "both"},
        {"frobnicate"},
        // Netmasks that are no run of ones followed by zeros.
        {"ip", Mac(2), "--netmask", "255.0.255.0"},
        {"ip", Mac(2), "--ip", "127.0.0.9", "--netmask", "255.255.255.1"},
        {"set", Ip(2), "--kind", "rx", "netmask=255.255.0.255"},
        // Numbers are decimal digits only.
        {"set-group", Mac(2), " 5"},
        {"set-group", Mac(2), "+5"},
        {"set-group", Mac(2), "5 "},
        {"set-group", Mac(2), ""},
        {"set-id", Mac(2), "0x5"},
        {"set-id", Mac(2), "-1"},
        {"set", Ip(0), "--kind", "tx", "groupId=+7"},
        {"scan", "--seconds", "+1"},
        {"scan", "--seconds", "0x1"},
        // An empty value is not the option left out.
        {"ip", Mac(2), "--ip", ""},
        {"--mode-file", "", "modes", "list"},
        {"--host", "", "modes", "list"},
    };
    for (const auto& args : cases) {
        // The last argument is usually the bad value, so it labels the row. The size check leaves
        // it out for short rows such as the unknown command, which has no arguments.
        SCOPED_TRACE(args[0] + " " + (args.size() > 2 ? args.back() : ""));
        // The loopback host would be a second --host.
        const ProgramRun run = args[0] == "--host" ? VaxoctlAsGiven(args) : Vaxoctl(args);
        // The loop uses only non-fatal checks, so one failing row neither hides the rows after it
        // nor skips the removal of the files below.
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    }
    // Checked once for the whole table: the request log is not cleared between rows, so a single
    // packet from any of them, even a discovery, would show up here.
    EXPECT_TRUE(sim.core().requests().empty());
    // rmdir removes only an empty directory, so the three files have to go first.
    for (const auto& path : {empty, fifo, huge}) std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(VaxoctlTest, SilentDeviceExits1AndBusyPortsExit3) {
    // Status 1 means the arguments were fine but the device did not do what was asked, as opposed
    // to 2 for input refused before anything is sent and 3 for a port that cannot be had.
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(2, silent);
    const ProgramRun run = Vaxoctl({"set-group", Mac(2), "4"});
    EXPECT_EQ(run.status, 1);
    // The cause, in words a person can act on.
    EXPECT_NE(
        run.out.find("set-group " + Mac(2) + ": failed: " + Mac(2) + " not found on the network"),
        std::string::npos)
        << run.out;

    // The test process itself takes the host's UDP port on all addresses, so the program started
    // next cannot bind it. The socket must stay open until that run has returned; closing it
    // earlier would free the port and let the scan go ahead.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in port = RawAddress("0.0.0.0", VAXO_HOST_UDP_PORT);
    ASSERT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&port), sizeof port), 0);
    const ProgramRun busy = Vaxoctl({"scan"});
    close(udp);
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;
}

TEST_F(VaxoctlTest, RouteByNameOrMac) {
    // Copied before the run, so the receiver is compared with the group the transmitter had at the
    // start. The receiver comes first on the command line and is the one that changes; the
    // transmitter's group is the source.
    const vaxosim::Device tx = sim.core().device(1);
    const ProgramRun byName =
        Vaxoctl({"route", "Studio A Display 1", "Boardroom Camera 1", "--seconds", "0", "--json"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(sim.core().device(4).groupId, tx.groupId);
    EXPECT_NE(byName.out.find("\"ok\":true"), std::string::npos);
    // A name that matches no device ends with 2, like malformed input, and not with the 1 of a
    // known device that fails to answer.
    const ProgramRun unknown =
        Vaxoctl({"route", "Nowhere", "Boardroom Camera 1", "--seconds", "0"});
    EXPECT_EQ(unknown.status, 2);
}

TEST_F(VaxoctlTest, NetworkSettingsByMac) {
    // Without any option to change, the command only reads. The whole output is compared, so key
    // order, the unquoted boolean and the final newline are all part of what scripts can rely on.
    const ProgramRun read = Vaxoctl({"ip", Mac(3), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out,
              "{\"ip\":\"" + Ip(3) +
                  "\",\"netmask\":\"255.0.0.0\",\"gateway\":\"127.0.0.1\",\"dhcp\":false}\n");

    sim.core().clearRequests();
    // Only DHCP is named on the command line. The exact list of codes below also proves that
    // nothing beyond the discovery and three further requests goes out.
    const ProgramRun dhcp = Vaxoctl({"ip", Mac(3), "--dhcp", "on"});
    EXPECT_EQ(dhcp.status, 0) << dhcp.err;
    // Found first by a discovery: the answers then count only from the device's address.
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{254, 94, 96, 98}));
    EXPECT_TRUE(sim.core().device(3).dhcp);
}

TEST_F(VaxoctlTest, ModesSaveShowApplyDelete) {
    // Puts the mode file in front of the command, where global options are accepted. The arguments
    // are taken by value, so inserting into them leaves the caller's list alone. The runs share
    // their modes through this file only.
    auto withFile = [this](std::vector<std::string> args) {
        args.insert(args.begin(), {"--mode-file", modeFile});
        return Vaxoctl(args);
    };
    // The order of the three saves matters for the listing: Morning, then Evening, then Morning
    // again. The replacement is taken out and added at the end, which leaves Evening first.
    ASSERT_EQ(withFile({"modes", "save", "Morning", "--seconds", "0"}).status, 0);
    ASSERT_EQ(withFile({"modes", "save", "Evening", "--seconds", "0"}).status, 0);
    ASSERT_EQ(withFile({"modes", "save", "Morning", "--seconds", "0", "--overwrite"}).status, 0);
    const ProgramRun list = withFile({"modes", "list", "--json"});
    EXPECT_EQ(list.out, "{\"modes\":[\"Evening\",\"Morning\"]}\n")
        << "a replaced mode moves to the end";

    const ProgramRun show = withFile({"modes", "show", "Morning", "--json"});
    ASSERT_EQ(show.status, 0);
    // A stored row shows its ID and group as strings, unlike the numbers printed by scan, and the
    // group goes under the key "chanel", spelled as in the mode file's attribute.
    EXPECT_NE(show.out.find(
                  "\"tx\":[{\"id\":\"1\",\"name\":\"Lobby Camera 1\",\"chanel\":\"1\",\"mac\":\"" +
                  Mac(0) + "\"}"),
              std::string::npos)
        << show.out;

    // The matrix drifts from the stored mode; apply puts it back.
    vaxosim::Device moved = sim.core().device(3);
    // The group must be read before the next line overwrites it with 77; it is the value that the
    // dry run has to list and that the real run has to restore.
    const uint16_t group = moved.groupId;
    moved.groupId = 77;
    moved.setName("Renamed");
    sim.core().setDevice(3, moved);
    sim.core().clearRequests();
    const ProgramRun dry =
        withFile({"modes", "apply", "Morning", "--seconds", "0", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // Only fields that differ produce a command: the ID was left alone, so it is absent. For a
    // receiver the name comes before the group, and in a dry run each listed command counts as ok
    // although nothing was sent.
    EXPECT_EQ(dry.out, "{\"commands\":[{\"kind\":\"rx\",\"mac\":\"" + Mac(3) +
                           "\",\"field\":\"name\",\"value\":\"Boardroom Display "
                           "1\",\"ok\":true},{\"kind\":\"rx\",\"mac\":\"" +
                           Mac(3) + "\",\"field\":\"group\",\"value\":\"" + std::to_string(group) +
                           "\",\"ok\":true}],\"missing\":[]}\n");
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{254, 254})) << "a dry run only scans";

    // The same command without --dry-run. The simulator's device is read back, so this checks the
    // effect on the device and not just what the program reports.
    const ProgramRun apply = withFile({"modes", "apply", "Morning", "--seconds", "0"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(sim.core().device(3).groupId, group);
    EXPECT_EQ(sim.core().device(3).nameText(), "Boardroom Display 1");

    // A separate run lists the modes afterwards, which shows that the deletion reached the file.
    // Asking for the deleted mode then counts as bad input, with status 2.
    EXPECT_EQ(withFile({"modes", "delete", "Morning"}).status, 0);
    EXPECT_EQ(withFile({"modes", "list"}).out, "Evening\n");
    EXPECT_EQ(withFile({"modes", "show", "Morning"}).status, 2);
}

TEST_F(VaxoctlTest, SettingsSetStatusRebootReset) {
    const ProgramRun tx = Vaxoctl({"settings", Ip(0), "--kind", "tx", "--json"});
    ASSERT_EQ(tx.status, 0) << tx.err;
    // Fragments rather than the full text, since some values, such as the bitrate, are not fixed
    // here. The last one reaches to the final newline and so also proves that every field was
    // read.
    for (const char* key :
         {"\"deviceName\":\"Lobby Camera 1\"", "\"ipSetup\":{\"ip\":\"127.0.0.2\"",
          "\"uartBaudrate\":115200", "\"fHdBitrate\":", "\"groupId\":1", "\"macAddress\":\"",
          "\"encoderFirmwareVersion\":", ",\"failed\":[]}\n"})
        EXPECT_NE(tx.out.find(key), std::string::npos) << key << " in " << tx.out;

    sim.core().clearRequests();
    // The settings are given in the order OSD mode, baud rate, screen mode, which differs from the
    // order expected on the wire: the arguments' order must not decide the sending order.
    const ProgramRun set =
        Vaxoctl({"set", Ip(2), "--kind", "rx", "osdMode=2", "uartBaudrate=9600", "screenMode=0"});
    EXPECT_EQ(set.status, 0) << set.err;
    const auto sent = sim.core().requests();
    // Guards the index arithmetic below, where the size is unsigned and size() - 3 would wrap
    // round with fewer entries. Counting from the end leaves the number of preceding reads open.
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
    // Exactly two requests: both commands are addressed by IP, so unlike the commands by MAC they
    // need no discovery before them.
    EXPECT_EQ(Codes(sim.core().requests()), (std::vector<int>{240, 35}));
}

TEST_F(VaxoctlTest, FirmwareUpgrade) {
    const std::string path =
        ::testing::TempDir() + "vaxoctl_image_" + std::to_string(getpid()) + ".pkg";
    {
        std::ofstream file(path, std::ios::binary);
        const std::string bytes(20000, '\x5A');
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const ProgramRun ok = Vaxoctl({"upgrade", Ip(2), path, "--image", "rx"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Firmware Upgrade Is Success!\n");
    // The size held by the simulator shows that the whole file arrived, which the success text
    // alone would not.
    EXPECT_EQ(sim.core().firmwareImage(2).size(), 20000u);

    // Here the transfer works but the device reports a failed upgrade. The result still goes to
    // stdout, in JSON with the device's state 3, and only "ok" and the exit status tell the
    // failure apart.
    vaxosim::Faults fails;
    fails.failUpgrade = true;
    sim.core().setFaults(0, fails);
    const ProgramRun failed = Vaxoctl({"upgrade", Ip(0), path, "--image", "encoder", "--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "{\"state\":3,\"text\":\"Firmware Upgrade Is Failed!\",\"ok\":false}\n");
    // Type 2 is what the device received for --image encoder, so the choice on the command line
    // reached it even though the upgrade failed.
    EXPECT_EQ(sim.core().firmwareImageType(0), 2);
    std::remove(path.c_str());
}

TEST_F(VaxoctlTest, UpgradeEndsAtItsTimeLimit) {
    const std::string path =
        ::testing::TempDir() + "vaxoctl_slow_image_" + std::to_string(getpid()) + ".pkg";
    WriteFile(path, std::string(40000, '\x5A'));  // five chunks
    // The first two rows let the upload finish and then keep the device from ever reporting an
    // end: one stays in state 1 for 60 s, the other answers 200 polls with state 0. The third
    // delays answers by 600 ms, so five chunks would need about 3 s and the 1 s limit falls within
    // the upload.
    struct Case {
        const char* name;
        std::function<void(vaxosim::SimCore&)> setUp;
        std::string said;
        bool allSent;
    } const cases[] = {
        {"still upgrading", [](vaxosim::SimCore& core) { core.setUpgradeMs(2, 60000); },
         "Timed out: the device was still upgrading (state 1) after 1 s\n", true},
        {"lost its upgrade state",
         [](vaxosim::SimCore& core) { core.setUpgradeStateScript(2, std::vector<int>(200, 0)); },
         "Timed out: the device was still upgrading (state 0) after 1 s\n", true},
        {"slow upload",
         [](vaxosim::SimCore& core) {
             vaxosim::Faults slow;
             slow.delayMs = 600;
             core.setFaults(2, slow);
         },
         "Timed out: the upload stopped after 1 s with ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(sim.core());
        const auto start = Clock::now();
        const ProgramRun run = Vaxoctl({"upgrade", Ip(2), path, "--image", "rx", "--timeout", "1"});
        const double seconds = SecondsSince(start);
        EXPECT_EQ(run.status, 1) << run.err;
        // Compared as a prefix because the slow upload's text goes on with a byte count that
        // depends on timing.
        EXPECT_EQ(run.out.substr(0, c.said.size()), c.said) << run.out;
        // The lower bound shows that the program used its full second and did not give up early.
        // The upper one is loose because an exchange already under way may finish first.
        EXPECT_GE(seconds, 1.0);
        EXPECT_LT(seconds, 8.0) << "stopped within one exchange of the limit";
        if (c.allSent) {
            EXPECT_EQ(sim.core().firmwareImage(2).size(), 40000u);
        } else {
            EXPECT_NE(run.out.find(" of 40000 bytes sent\n"), std::string::npos) << run.out;
            // Earlier rows left a full 40000-byte image on the same device, so this holds only
            // because a new upload replaces the old image from its start.
            EXPECT_LT(sim.core().firmwareImage(2).size(), 40000u);
        }
        // All rows use device 2, so the delay, the long upgrade and the scripted states must be
        // undone here or they would carry over into the next row.
        sim.core().setFaults(2, {});
        sim.core().setUpgradeMs(2, 100);
        sim.core().setUpgradeStateScript(2, {});
    }

    // In JSON the limit is said as such.
    sim.core().setUpgradeMs(2, 60000);
    // The limit has its own state, 256, in place of the state 1 last reported by the device, which
    // appears only in the text. "timedOut" lets a script tell this from an upgrade that failed.
    const ProgramRun json =
        Vaxoctl({"upgrade", Ip(2), path, "--image", "rx", "--timeout", "1", "--json"});
    EXPECT_EQ(json.out,
              "{\"state\":256,\"text\":\"Timed out: the device was still upgrading (state 1) "
              "after 1 s\",\"ok\":false,\"timedOut\":true}\n");

    // Ctrl-C still stops it, long before the limit.
    sim.core().clearRequests();
    const auto start = Clock::now();
    // The request log was just cleared because the earlier runs ended with polls: a leftover 39
    // would end the wait below at once and send the signal before the upload had begun. The device
    // still needs 60 s to finish, so an end within 10 s is due to the signal.
    const ProgramRun interrupted =
        Vaxoctl({"upgrade", Ip(2), path, "--image", "rx"}, 20, [this](pid_t pid) {
            // Bounds the wait, so a program that never polls is still interrupted and the test
            // fails instead of hanging. The empty check comes first because back() needs at least
            // one code.
            const auto until = Clock::now() + std::chrono::seconds(10);
            // Once the device is polled, the upload has reached its longest wait.
            for (auto codes = Codes(sim.core().requests());
                 Clock::now() < until && (codes.empty() || codes.back() != 39);
                 codes = Codes(sim.core().requests()))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGINT);
        });
    EXPECT_EQ(interrupted.status, 1);
    EXPECT_EQ(interrupted.out, "Firmware Upgrade Stopped.\n");
    EXPECT_LT(SecondsSince(start), 10.0);
    std::remove(path.c_str());
}

TEST_F(VaxoctlTest, ModesApplyRefusesBadRowsBeforeSending) {
    // A valid first row, placed before each bad one. It shows that rows are counted from 1 and
    // that a good row is not applied when a later one is refused.
    const std::string good = "<NODE id=\"1\" name=\"Wall\" chanel=\"1\" mac=\"" + Mac(2) + "\"/>";
    struct Case {
        std::string badNode;
        std::string said;  // after "mode \"Bad\", "
    } const cases[] = {
        {"<NODE id=\"1\" name=\"A\" chanel=\"abc\" mac=\"" + Mac(3) + "\"/>",
         "RX row 2: group \"abc\" is not a whole number from 0 to 65535"},
        {"<NODE id=\"1\" name=\"A\" chanel=\"70000\" mac=\"" + Mac(3) + "\"/>",
         "RX row 2: group \"70000\""},
        {"<NODE id=\"1\" name=\"A\" chanel=\"-5\" mac=\"" + Mac(3) + "\"/>",
         "RX row 2: group \"-5\""},
        {"<NODE id=\"300\" name=\"A\" chanel=\"5\" mac=\"" + Mac(3) + "\"/>",
         "RX row 2: device ID \"300\" is not a whole number from 0 to 255"},
        {"<NODE id=\"1\" name=\"A\" chanel=\"5\" mac=\"00:1A:2B\"/>",
         "RX row 2: MAC \"00:1A:2B\" is not twelve hexadecimal digits"},
        {"<NODE id=\"1\" name=\"A&#1;B\" chanel=\"5\" mac=\"" + Mac(3) + "\"/>",
         "RX row 2: the device name is not valid UTF-8 or holds control characters"},
    };
    for (const auto& c : cases) {
        // A dry run has to refuse the same rows, otherwise it could approve a mode that the real
        // run then rejects.
        for (bool dryRun : {true, false}) {
            SCOPED_TRACE(c.said + (dryRun ? " (dry run)" : ""));
            WriteFile(modeFile, "<ROOT ID=\"12345\"><MODE NAME=\"Bad\"><TX/><RX>" + good +
                                    c.badNode + "</RX></MODE></ROOT>");
            std::vector<std::string> args = {"modes", "apply", "Bad", "--seconds", "0"};
            if (dryRun) args.push_back("--dry-run");
            const ProgramRun run = WithModeFile(args);
            EXPECT_EQ(run.status, 2);
            // rfind with position 0 can match only at the very start, so this tests for a prefix.
            // Two of the group cases rely on it, giving just the beginning of the message.
            EXPECT_EQ(run.err.rfind("vaxoctl: mode \"Bad\", " + c.said, 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    // Covers all twelve runs, six rows with and without --dry-run, since the log is never cleared
    // between them.
    EXPECT_TRUE(sim.core().requests().empty()) << "not even a scan";

    // Empty cells read as they always have: an empty group is sent as 0.
    WriteFile(modeFile, "<ROOT ID=\"12345\"><MODE NAME=\"Blank\"><TX/><RX><NODE id=\"" +
                            std::to_string(sim.core().device(2).deviceId) + "\" name=\"" +
                            sim.core().device(2).nameText() + "\" chanel=\"\" mac=\"" + Mac(2) +
                            "\"/></RX></MODE></ROOT>");
    // The row repeats the device's current ID and name, which leaves the group as the only
    // difference. An empty group is accepted from a file, whereas set-group refuses an empty
    // argument.
    const ProgramRun blank =
        WithModeFile({"modes", "apply", "Blank", "--seconds", "0", "--dry-run", "--json"});
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_NE(blank.out.find("\"field\":\"group\",\"value\":\"0\""), std::string::npos)
        << blank.out;
}

TEST_F(VaxoctlTest, ModesApplyReportsDevicesThatDidNotAnswer) {
    // Saved while every device still answers, so the mode holds all of them and the silent ones
    // can later be reported by row and name.
    ASSERT_EQ(WithModeFile({"modes", "save", "Morning", "--seconds", "0"}).status, 0);
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(3, silent);  // the mode's second receiver

    // A missing device alone does not make the run fail. It is named on stderr, while stdout
    // limits its claim to the devices that answered.
    const ProgramRun some = WithModeFile({"modes", "apply", "Morning", "--seconds", "0"});
    EXPECT_EQ(some.status, 0) << "the others answered and match";
    EXPECT_EQ(some.err, "vaxoctl: rx row 2 (" + Mac(3) +
                            " \"Boardroom Display 1\") did not answer the scan\n");
    EXPECT_EQ(some.out, "nothing differs from \"Morning\" on the devices that answered\n");

    // In JSON the missing device is part of the output itself, so a script need not read stderr to
    // learn that the comparison was incomplete.
    const ProgramRun json =
        WithModeFile({"modes", "apply", "Morning", "--seconds", "0", "--dry-run", "--json"});
    EXPECT_EQ(json.out, "{\"commands\":[],\"missing\":[{\"kind\":\"rx\",\"row\":2,\"mac\":\"" +
                            Mac(3) + "\",\"name\":\"Boardroom Display 1\"}]}\n");

    // With no answers at all, finding no difference would mean nothing, so the status becomes 1,
    // in a dry run too.
    for (int i = 0; i < sim.core().deviceCount(); ++i) sim.core().setFaults(i, silent);
    for (bool dryRun : {true, false}) {
        std::vector<std::string> args = {"modes", "apply", "Morning", "--seconds", "0"};
        if (dryRun) args.push_back("--dry-run");
        const ProgramRun none = WithModeFile(args);
        EXPECT_EQ(none.status, 1);
        // One line for each row of the mode: two transmitters and three receivers.
        EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 5) << none.err;
        EXPECT_EQ(none.out,
                  "none of the devices of \"Morning\" answered the scan: nothing compared\n");
    }
}

TEST_F(VaxoctlTest, JsonStaysValidWhateverTheNamesHold) {
    // Written by hand: a Latin-1 byte in a UTF-8 file, a control character, a quote.
    WriteFile(
        modeFile,
        "<ROOT ID=\"12345\"><MODE NAME=\"Caf\xE9\"><TX/><RX><NODE id=\"1\" name=\"A&#1;\xFF\" "
        "chanel=\"1\" mac=\"" +
            Mac(2) +
            "\"/></RX></MODE><MODE NAME=\"Say &quot;hi&quot;\\\"><TX/><RX/></MODE></ROOT>");
    const ProgramRun list = WithModeFile({"--json", "modes", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The stray byte E9 becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD. The
    // quotes and the trailing backslash of the second name each gain a backslash.
    EXPECT_EQ(list.out, "{\"modes\":[\"Caf\xEF\xBF\xBD\",\"Say \\\"hi\\\"\\\\\"]}\n");
    const ProgramRun show = WithModeFile({"--json", "modes", "show", "Caf\xE9"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\"name\":\"A\\u0001\xEF\xBF\xBD\""), std::string::npos) << show.out;

    // And a standard parser agrees, when one is at hand.
    if (std::system("python3 -c '' 2>/dev/null") != 0) return;
    // Python decodes the file as UTF-8 before parsing, so this rejects both invalid bytes and
    // faulty JSON. Without python3 the test ends above, with the literal comparisons as its only
    // evidence.
    for (const ProgramRun* run : {&list, &show}) {
        const std::string out = ::testing::TempDir() + "vaxoctl_json_" + std::to_string(getpid());
        WriteFile(out, run->out);
        EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1], "
                               "encoding=\"utf-8\"))' " +
                               out)
                                  .c_str()),
                  0)
            << run->out;
        std::remove(out.c_str());
    }
}

TEST_F(VaxoctlTest, SettingsShowUnreadFieldsAsNotRead) {
    // The first two getters go unanswered: name and DHCP mode of a transmitter.
    vaxosim::Faults drop;
    // Only the first two requests are lost, so the run must go on after failed reads and still
    // fetch the rest.
    drop.dropRequests = 2;
    sim.core().setFaults(0, drop);
    const ProgramRun partial = Vaxoctl({"settings", Ip(0), "--kind", "tx", "--json"});
    EXPECT_EQ(partial.status, 1);
    // null marks a field that was not read, which keeps it apart from a real zero such as the
    // streaming mode right after it.
    const std::string start = "{\"deviceName\":null,\"dhcpMode\":null,\"streamingMode\":0,";
    EXPECT_EQ(partial.out.substr(0, start.size()), start);
    EXPECT_NE(partial.out.find("\"groupId\":1,"), std::string::npos) << partial.out;
    EXPECT_NE(partial.out.find(",\"failed\":[\"deviceName\",\"dhcpMode\"]}\n"), std::string::npos)
        << partial.out;
    EXPECT_EQ(partial.err, "vaxoctl: not read from " + Ip(0) + ": deviceName, dhcpMode\n");

    // Set again because the first run has used up the two dropped requests; without this the text
    // run would read everything.
    sim.core().setFaults(0, drop);
    const ProgramRun text = Vaxoctl({"settings", Ip(0), "--kind", "tx"});
    EXPECT_EQ(text.status, 1);
    // The three bytes are an em dash, which the text form prints where JSON has null. Padding
    // starts every value in the same column, as the ip line below shows.
    EXPECT_NE(text.out.find("deviceName:              \xE2\x80\x94\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("ip:                      127.0.0.2\n"), std::string::npos);

    // A silent receiver: nothing read, nothing shown as a value.
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(2, silent);
    const ProgramRun none = Vaxoctl({"settings", Ip(2), "--kind", "rx", "--json"}, 60);
    EXPECT_EQ(none.status, 1);
    // The two lists hold the same eleven fields in different orders, so neither can be derived
    // from the other. An unread group such as ipSetup is null as a whole, not an object of nulls.
    EXPECT_EQ(none.out,
              "{\"deviceName\":null,\"dhcpMode\":null,\"streamingMode\":null,\"ipSetup\":null,"
              "\"uartBaudrate\":null,\"txIpAddress\":null,\"screenMode\":null,\"groupId\":null,"
              "\"osdMode\":null,\"macAddress\":null,\"rxFirmwareVersion\":null,\"failed\":["
              "\"dhcpMode\",\"ipSetup\",\"groupId\",\"uartBaudrate\",\"screenMode\",\"macAddress\","
              "\"deviceName\",\"txIpAddress\",\"osdMode\",\"rxFirmwareVersion\","
              "\"streamingMode\"]}\n");
}

}  // namespace
