// vaxoctl upgrade --all against the simulator: the devices one after another, what each
// received, the summary, and the progress drawn on a terminal only.
#include <algorithm>
#include <map>
#include <regex>

#include "common/vaxo_json.h"
#include "tests/net/vaxoctl_run.h"

namespace {

using vaxojson::Json;

// Request codes looked for in the simulator's log: the first tells which devices an upload
// reached, the second counts how often a transmitter's versions were read.
constexpr int kChunkCode = 37;
constexpr int kTxVersionsCode = 271;

class VaxoctlBatchTest : public VaxoctlTest {
  protected:
    void SetUp() override {
        VaxoctlTest::SetUp();
        // The process ID in the name keeps test processes that run at the same time from
        // overwriting each other's image.
        image = ::testing::TempDir() + "vaxoctl_batch_" + std::to_string(getpid()) + ".pkg";
        WriteFile(image, std::string(10000, '\x3C'));  // two chunks
    }
    void TearDown() override {
        std::remove(image.c_str());
        VaxoctlTest::TearDown();
    }

    // Each device that a firmware chunk reached, in the order they were first reached.
    std::vector<int> Uploaded() {
        // Goes through the log in order of arrival and skips devices already listed, so the two
        // chunks of one image count once. The result shows both which devices were reached and in
        // what order.
        std::vector<int> devices;
        for (const auto& r : sim.core().requests()) {
            if (r.code == kChunkCode &&
                std::find(devices.begin(), devices.end(), r.device) == devices.end())
                devices.push_back(r.device);
        }
        return devices;
    }

    // Works on a copy of the device and hands it back, since editing the copy alone changes
    // nothing in the simulator. Leaving out the last argument also switches off a reboot set
    // earlier.
    void SetUpgradedVersion(int index, const std::string& version, bool reboots = false) {
        vaxosim::Device d = sim.core().device(index);
        d.upgradedVersion = version;
        d.rebootAfterUpgrade = reboots;
        sim.core().setDevice(index, d);
    }

    std::string image;
};

// One device's entry of the JSON summary, as {name, ip, before, after, result}.
std::vector<std::string> Entry(const Json& device) {
    // The versions may be null, for example after a failed upgrade, and a null cannot be read as a
    // string. The name, address and result are read directly, so a null there fails the test.
    auto text = [](const Json& v) {
        return v.is_null() ? std::string("null") : v.get<std::string>();
    };
    return {device["name"].get<std::string>(), device["ip"].get<std::string>(),
            text(device["before"]), text(device["after"]), device["result"].get<std::string>()};
}

TEST_F(VaxoctlBatchTest, StopsAtTheFirstFailureUnlessToldToKeepGoing) {
    // Receivers 2, 3, 4 in list order; the middle one fails its upgrade.
    for (int i = 2; i <= 4; ++i) SetUpgradedVersion(i, "RX 2.5.0");
    vaxosim::Faults fails;
    fails.failUpgrade = true;
    sim.core().setFaults(3, fails);
    const std::string failedText = "Firmware Upgrade Is Failed!";
    struct Case {
        bool keepGoing;
        std::vector<int> uploaded;
        std::string lastResult;
    } const cases[] = {{false, {2, 3}, "not attempted"}, {true, {2, 3, 4}, "upgraded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keepGoing ? "--keep-going" : "stop at the first failure");
        sim.core().clearRequests();
        std::vector<std::string> args = {"upgrade", "--all", "--kind",    "rx", image,
                                         "--json",  "--yes", "--seconds", "0"};
        if (c.keepGoing) args.push_back("--keep-going");
        const ProgramRun run = Vaxoctl(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(Uploaded(), c.uploaded);
        EXPECT_TRUE(run.err.empty()) << "no progress with --json: " << run.err;
        const Json json = Json::parse(run.out);
        ASSERT_EQ(json["devices"].size(), 3u) << run.out;
        const std::string last = c.keepGoing ? "RX 2.5.0" : "null";
        EXPECT_EQ(Entry(json["devices"][0]),
                  (std::vector<std::string>{"Lobby Display 1", Ip(2), "RX 2.4.1 (2024-03-18)",
                                            "RX 2.5.0", "upgraded"}));
        EXPECT_EQ(Entry(json["devices"][1]),
                  (std::vector<std::string>{sim.core().device(3).nameText(), Ip(3),
                                            "RX 2.4.1 (2024-03-18)", "null", "failed"}));
        EXPECT_EQ(json["devices"][1]["text"], failedText);
        EXPECT_EQ(json["devices"][1]["mac"], Mac(3));
        EXPECT_EQ(json["devices"][2]["result"], c.lastResult);
        EXPECT_EQ(json["totals"],
                  Json::parse(c.keepGoing ? R"({"devices":3,"upgraded":2,"failed":1,"stopped":0,)"
                                            R"("notAttempted":0})"
                                          : R"({"devices":3,"upgraded":1,"failed":1,"stopped":0,)"
                                            R"("notAttempted":1})"));
        EXPECT_EQ(json["ok"], false);
        // Transmitters took nothing.
        EXPECT_EQ(sim.core().firmwareImageType(0), -1);
        // The next case starts from the old version again.
        for (int i = 2; i <= 4; ++i) {
            vaxosim::Device d = sim.core().device(i);
            d.setFirmwareVersion("RX 2.4.1 (2024-03-18)");
            sim.core().setDevice(i, d);
        }
    }

    // Read by a person: a line per device as it ends, then the table and the totals.
    sim.core().clearRequests();
    const ProgramRun human =
        Vaxoctl({"upgrade", "--all", "--kind", "rx", image, "--seconds", "0", "--yes"});
    EXPECT_EQ(human.status, 1);
    const std::string lines =
        "1/3 Lobby Display 1 (" + Ip(2) +
        "): upgraded (RX 2.4.1 (2024-03-18) -> RX 2.5.0): Firmware Upgrade Is Success!\n"
        "2/3 " +
        sim.core().device(3).nameText() + " (" + Ip(3) +
        "): failed (RX 2.4.1 (2024-03-18) -> -): " + failedText + "\n\n";
    EXPECT_EQ(human.out.substr(0, lines.size()), lines) << human.out;
    // The table: name, MAC, IP, before, after, result.
    for (const auto& row : {std::make_pair(2, "upgraded"), std::make_pair(3, "failed"),
                            std::make_pair(4, "not attempted")}) {
        const std::regex line("\n" + sim.core().device(row.first).nameText() + " +" +
                              Mac(row.first) + " +" + Ip(row.first) + " +.* " + row.second + "\n");
        EXPECT_TRUE(std::regex_search(human.out, line)) << row.first << "\n" << human.out;
    }
    EXPECT_NE(human.out.find("  not attempted\n1 upgraded, 1 failed, 0 stopped, 1 not attempted\n"
                             "Stopped at the first failure; --keep-going goes on past failures.\n"),
              std::string::npos)
        << human.out;
    EXPECT_TRUE(human.err.empty()) << "standard error is a pipe: " << human.err;
}

TEST_F(VaxoctlBatchTest, WaitsForARebootingDeviceAndReadsTheEncoderVersion) {
    // The first transmitter reboots into its new encoder firmware; the second does not reboot.
    SetUpgradedVersion(0, "ENC 2.0.0", true);
    SetUpgradedVersion(1, "ENC 2.0.0");
    sim.core().setRebootMs(0, 1000);
    const ProgramRun run = Vaxoctl({"upgrade", "--all", "--kind", "tx", "--image", "encoder", image,
                                    "--seconds", "0", "--json", "--yes"},
                                   40);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    // Read before and after; the rebooting one was asked again until it answered.
    std::map<int, int> versionReads;
    for (const auto& r : sim.core().requests())
        if (r.code == kTxVersionsCode) ++versionReads[r.device];
    EXPECT_GE(versionReads[0], 3);
    EXPECT_EQ(versionReads[1], 2);
    const Json json = Json::parse(run.out);
    ASSERT_EQ(json["devices"].size(), 2u) << run.out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Entry(json["devices"][i]),
                  (std::vector<std::string>{sim.core().device(i).nameText(), Ip(i),
                                            "ENC 1.9.7 (2024-02-02)", "ENC 2.0.0", "upgraded"}));
        EXPECT_EQ(sim.core().firmwareImageType(i), 2);
    }
    EXPECT_EQ(json["image"], "encoder");
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(Uploaded(), (std::vector<int>{0, 1}));
}

TEST_F(VaxoctlBatchTest, CtrlCStopsTheDeviceAtHandAndStillSummarises) {
    sim.core().setUpgradeMs(-1, 60000);  // the first device stays upgrading until stopped
    const ProgramRun run =
        Vaxoctl({"upgrade", "--all", "--kind", "rx", image, "--seconds", "0", "--json", "--yes"},
                20, [this](pid_t pid) {
                    const auto until = Clock::now() + std::chrono::seconds(10);
                    // The first receiver has the whole image and upgrades for a minute: stop it
                    // there.
                    while (Clock::now() < until && sim.core().upgradeState(2) != 1)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    kill(pid, SIGINT);
                });
    EXPECT_EQ(run.status, 1);
    const Json json = Json::parse(run.out);
    ASSERT_EQ(json["devices"].size(), 3u) << run.out;
    EXPECT_EQ(json["devices"][0]["result"], "stopped");
    EXPECT_EQ(json["devices"][1]["result"], "not attempted");
    EXPECT_EQ(json["devices"][2]["result"], "not attempted");
    EXPECT_EQ(json["interrupted"], true);
    EXPECT_EQ(Uploaded(), (std::vector<int>{2}));
}

// Nothing is uploaded until the operator has seen the targets and said yes on a terminal, or
// gave --yes; without a terminal the program refuses before it sends anything.
TEST_F(VaxoctlBatchTest, AsksBeforeUpgradingAndRefusesWithoutATerminal) {
    struct Case {
        const char* label;
        const char* typed;  // nullptr: standard input is not a terminal
        bool yes;
        int status;
        std::vector<int> uploaded;
        std::string errHas;
    } const cases[] = {
        {"no terminal, no --yes",
         nullptr,
         false,
         2,
         {},
         "vaxoctl: upgrade --all lists every receiver it would upgrade and asks first, but "
         "standard input is not a terminal; nothing was uploaded (give --yes to upgrade without "
         "asking)\n"},
        {"--yes without a terminal", nullptr, true, 0, {2, 3, 4}, ""},
        {"the operator says no", "n\n", false, 2, {}, "vaxoctl: nothing was uploaded\n"},
        {"the operator says yes", "y\n", false, 0, {2, 3, 4}, "Upgrade them? [y/N] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim.core().clearRequests();
        std::vector<std::string> args = {"upgrade", "--all",     "--kind", "rx",
                                         image,     "--seconds", "0"};
        if (c.yes) args.push_back("--yes");
        const std::string typed = c.typed ? c.typed : "";
        const ProgramRun run = Vaxoctl(args, 20, {}, false, c.typed ? &typed : nullptr);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(Uploaded(), c.uploaded);
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        if (!c.typed && !c.yes) {
            EXPECT_EQ(run.err, c.errHas);
            EXPECT_TRUE(sim.core().requests().empty()) << "not even a scan";
        }
        if (c.typed) {
            // The targets, by name, MAC and address, before the question.
            const std::string listed = "3 receivers to upgrade with " + image + " (rx image):\n  " +
                                       sim.core().device(2).nameText() + "  " + Mac(2) + "  " +
                                       Ip(2) + "\n";
            EXPECT_EQ(run.err.find(listed), 0u) << run.err;
            EXPECT_LT(run.err.find(listed), run.err.find("Upgrade them? [y/N] ")) << run.err;
        }
    }
}

TEST_F(VaxoctlBatchTest, BadUsageExits2AndSendsNothing) {
    // In order, the rows break these rules: an address together with --all, --all without --kind,
    // no image file, an encoder image for receivers, a receiver image for transmitters, a file
    // that does not exist, --kind without --all, --keep-going without --all, a single device
    // without --image, and a single device without a file.
    const std::vector<std::vector<std::string>> cases = {
        {"upgrade", "--all", "--kind", "rx", Ip(2), image},
        {"upgrade", "--all", image},
        {"upgrade", "--all", "--kind", "rx"},
        {"upgrade", "--all", "--kind", "rx", "--image", "encoder", image},
        {"upgrade", "--all", "--kind", "tx", "--image", "rx", image},
        {"upgrade", "--all", "--kind", "rx", image + ".missing"},
        {"upgrade", Ip(2), image, "--image", "rx", "--kind", "rx"},
        {"upgrade", Ip(2), image, "--image", "rx", "--keep-going"},
        {"upgrade", Ip(2), image},
        {"upgrade", Ip(2), "--image", "rx"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const ProgramRun run = Vaxoctl(args);
        EXPECT_EQ(run.status, 2) << run.out;
        // Counting line breaks checks that the message is exactly one line, whatever its wording.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Checked once after all the rows. The log is never cleared in this test, so a single request
    // from any row, even a scan, would fail it.
    EXPECT_TRUE(sim.core().requests().empty());
}

TEST_F(VaxoctlBatchTest, ProgressOnATerminalOnly) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> drawn;  // on standard error when it is a terminal
    } const cases[] = {
        {{"scan", "--seconds", "0"}, {"Scanning: ", " s left, 5 devices heard"}},
        {{"upgrade", Ip(2), image, "--image", "rx"}, {"%  Uploading - ("}},
        {{"upgrade", "--all", "--kind", "tx", image, "--seconds", "0", "--yes"},
         {"Scanning: ", "1/2 " + sim.core().device(0).nameText(), "2/2 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProgramRun terminal = Vaxoctl(c.args, 20, {}, true);
        EXPECT_EQ(terminal.status, 0) << terminal.err;
        for (const auto& drawn : c.drawn)
            EXPECT_NE(terminal.err.find(drawn), std::string::npos) << drawn << "\n" << terminal.err;
        // Drawn over one line, and cleared before the result.
        EXPECT_EQ(terminal.err.find('\n'), std::string::npos) << terminal.err;
        EXPECT_EQ(terminal.err.rfind(" \r"), terminal.err.size() - 2) << terminal.err;
        const ProgramRun pipe = Vaxoctl(c.args);
        EXPECT_EQ(pipe.status, 0);
        EXPECT_EQ(pipe.err, "");
        EXPECT_EQ(pipe.out, terminal.out) << "standard output carries the result alone";

        std::vector<std::string> json = c.args;
        json.push_back("--json");
        const ProgramRun quiet = Vaxoctl(json, 20, {}, true);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        EXPECT_NO_THROW(Json::parse(quiet.out)) << quiet.out;
    }
}

}  // namespace
