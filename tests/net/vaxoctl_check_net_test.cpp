// vaxoctl check and report against the simulator: a site with one fault at a time, and the
// as-built document of a site with awkward names and a device that does not answer by IP.
#include <nlohmann/json.hpp>

#include "protocol/vaxo_command_codes.h"
#include "tests/net/vaxoctl_run.h"

namespace {

using nlohmann::json;

// The sample matrix: transmitters 0, 1 on groups 1, 2; receivers 2, 3, 4 on groups 1, 2, 1.
TEST_F(VaxoctlTest, CheckReportsEachFaultWithItsExitStatus) {
    // A fault edits a copy of the device list, where the index is the device's number in the
    // matrix above. The checks are the finding names in the order vaxoctl must report them, and
    // status 1 stands for a case with exactly one error. A fault with status 0 is still listed as
    // a finding but does not count as an error.
    struct Case {
        const char* name;
        std::function<void(std::vector<vaxosim::Device>&)> fault;
        std::vector<std::string> checks;
        int status;
    } const cases[] = {
        {"clean", [](auto&) {}, {}, 0},
        {"two receivers on one address",
         [](auto& d) { std::memcpy(d[3].ip, d[2].ip, 4); },
         {"same-ip"},
         1},
        {"two transmitters on one group",
         [](auto& d) {
             // Transmitter 1 leaves group 2 for group 1, where transmitter 0 already sends.
             // Receiver 3 listened on group 2 and has to move along, or it would be left without a
             // transmitter and add a second finding to the one expected here.
             d[1].groupId = 1;
             d[3].groupId = 1;
         },
         {"same-group"},
         1},
        {"a receiver on a group without transmitter",
         [](auto& d) { d[4].groupId = 9; },
         {"no-transmitter"},
         0},
        {"a name that is not UTF-8", [](auto& d) { d[3].setName("Bar\xFF"); }, {"bad-name"}, 0},
    };
    // The healthy state is copied once, before the first fault, so that the cases do not build on
    // each other.
    std::vector<vaxosim::Device> clean;
    for (int i = 0; i < sim.core().deviceCount(); ++i) clean.push_back(sim.core().device(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vaxosim::Device> devices = clean;
        c.fault(devices);
        // All devices are written back, not just the changed one, because this is also what undoes
        // the fault of the case before.
        for (size_t i = 0; i < devices.size(); ++i)
            sim.core().setDevice(static_cast<int>(i), devices[i]);

        const ProgramRun run = Vaxoctl({"check", "--seconds", "0", "--json"});
        EXPECT_EQ(run.status, c.status) << run.err;
        const json doc = json::parse(run.out);  // throws, failing the test, if not JSON
        std::vector<std::string> checks;
        for (const auto& f : doc["findings"]) checks.push_back(f["check"]);
        EXPECT_EQ(checks, c.checks) << run.out;
        // No fault changes a device's kind or removes a device, so the counts stay at 2 and 3 in
        // all cases, even with two devices on one address or group.
        EXPECT_EQ(doc["transmitters"], 2);
        EXPECT_EQ(doc["receivers"], 3);
        EXPECT_EQ(doc["errors"], c.status == 1 ? 1 : 0);
        EXPECT_EQ(doc["host"], "127.0.0.1/8");

        // The same site is checked again without --json: the exit status must not depend on the
        // output format, and the text must name the check or say that there is none to name.
        const ProgramRun text = Vaxoctl({"check", "--seconds", "0"});
        EXPECT_EQ(text.status, c.status);
        if (c.checks.empty())
            EXPECT_NE(text.out.find("No problems found"), std::string::npos) << text.out;
        else
            EXPECT_NE(text.out.find(c.checks[0]), std::string::npos) << text.out;
    }
}

TEST_F(VaxoctlTest, CheckOfASiteWhereNobodyAnswersIsAnError) {
    // With the simulator stopped the scan gets no answer at all. That has to count as an error
    // with status 1, not as a site without problems.
    sim.stop();
    const ProgramRun run = Vaxoctl({"check", "--seconds", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("no-devices"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 error, 0 warnings"), std::string::npos) << run.out;
}

class ReportTest : public VaxoctlTest {
  protected:
    // Three devices are made awkward on top of the sample matrix: 3 by its name, 4 by its group
    // and 2 by its answer. Devices 0 and 1 stay as they were, so the tests can compare a complete
    // row with the incomplete ones.
    void SetUp() override {
        VaxoctlTest::SetUp();
        vaxosim::Device odd = sim.core().device(3);
        // The name holds characters with a meaning in HTML and in Markdown tables, so a writer
        // that forgets to escape breaks the page or the row.
        odd.setName("A<B & C|D");
        sim.core().setDevice(3, odd);
        vaxosim::Device unfed = sim.core().device(4);
        // No transmitter sends on group 9, so the routing of receiver 4 has to come out as none.
        unfed.groupId = 9;
        sim.core().setDevice(4, unfed);
        // Receiver 2 answers the scan but not the version query: an answer of another code.
        sim.core().setAnswer(2, VAXO_CMD_RX_GET_FIRMWARE_VERSION, {0}, 200);
        // The mode and node names are XML-escaped here. The report must first decode them and then
        // escape them again for its own format: &lt;show&gt; is read as <show> and becomes
        // \<show\> in Markdown.
        WriteFile(modeFile,
                  "<ROOT ID=\"12345\"><MODE NAME=\"Late | &lt;show&gt;\"><TX><NODE id=\"1\" "
                  "name=\"Cam &amp; co\" chanel=\"4\" mac=\"001A2B100000\"/></TX><RX/></MODE>"
                  "</ROOT>");
    }
};

TEST_F(ReportTest, MarkdownHasEveryDeviceTheRoutingAndTheModes) {
    const ProgramRun run = WithModeFile({"report", "--seconds", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string& md = run.out;
    // The loop covers receiver 2 as well: a device whose details could not be read still belongs
    // in the document.
    for (int i = 0; i < 5; ++i) EXPECT_NE(md.find(Mac(i)), std::string::npos) << Mac(i);
    EXPECT_NE(md.find("- Host: 127.0.0.1/8"), std::string::npos);
    // Firmware of a transmitter, and the mask and gateway read by IP.
    EXPECT_NE(md.find("| tx | Lobby Camera 1 | " + Mac(0) +
                      " | 127.0.0.2 | 255.0.0.0 | "
                      "127.0.0.1 | off | 1 | 1 | TX 2.4.1 (2024-03-18) | ENC 1.9.7 (2024-02-02) |"),
              std::string::npos)
        << md;
    // The row keeps what the scan told, such as name, address and group, and says "not read" for
    // the rest. The match stops at the opening bracket, so the wording of the reason is left open.
    EXPECT_NE(md.find("| rx | Lobby Display 1 | " + Mac(2) + " | " + Ip(2) +
                      " | not read | not read | not read | 1 | 1 | not read ("),
              std::string::npos)
        << "the device that does not answer by IP: " << md;
    EXPECT_NE(md.find("A\\<B \\& C\\|D"), std::string::npos) << "escaped name";
    // The unescaped form must not turn up anywhere, in whichever section the name is repeated.
    EXPECT_EQ(md.find("A<B"), std::string::npos);
    // Receiver 3 listens on group 2, and transmitter 1 is the one that sends on it, so the row
    // names that transmitter with its MAC.
    EXPECT_NE(
        md.find("| A\\<B \\& C\\|D | " + Mac(3) + " | 2 | Boardroom Camera 1 (" + Mac(1) + ") |"),
        std::string::npos)
        << "routing row";
    EXPECT_NE(md.find("| Studio A Display 1 | " + Mac(4) + " | 9 | none |"), std::string::npos);
    EXPECT_NE(md.find("### Late \\| \\<show\\>"), std::string::npos);
    EXPECT_NE(md.find("| tx | 1 | Cam \\& co | 4 | 001A2B100000 |"), std::string::npos);
}

TEST_F(ReportTest, HtmlIsOneSelfContainedFileAndJsonTheSameContent) {
    const std::string html = modeFile + ".html";
    const ProgramRun run = WithModeFile({"report", "--seconds", "0", "--html", html});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --html the document goes to the file, and standard output holds just this one line.
    EXPECT_EQ(run.out, "wrote the report to " + html + "\n");
    std::ifstream file(html, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(file)), {});
    std::remove(html.c_str());
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
    // These are the marks of content loaded from elsewhere or of a script. One hit means that the
    // page would no longer work as a single file without a network.
    for (const char* external : {"http:", "https:", "<script", "<link", "src=", "url("})
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    // The pipe stays as it is in HTML, while Markdown has to escape it because it separates table
    // cells there.
    EXPECT_NE(page.find("<td>A&lt;B &amp; C|D</td>"), std::string::npos);
    EXPECT_NE(page.find("<h3>Late | &lt;show&gt;</h3>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"missing\">none</td>"), std::string::npos);
    for (int i = 0; i < 5; ++i) EXPECT_NE(page.find(Mac(i)), std::string::npos);

    const ProgramRun js = WithModeFile({"report", "--seconds", "0", "--json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json doc = json::parse(js.out);
    // The size is asserted, not just expected, because indexing a const json array past its end is
    // undefined.
    ASSERT_EQ(doc["devices"].size(), 5u);
    EXPECT_EQ(doc["devices"][0]["encoderFirmware"], "ENC 1.9.7 (2024-02-02)");
    // What could not be read is null in JSON, not a text like the "not read" of the table, and the
    // reason stands apart in notRead.
    EXPECT_TRUE(doc["devices"][2]["firmware"].is_null());
    EXPECT_TRUE(doc["devices"][2]["netmask"].is_null());
    EXPECT_TRUE(doc["devices"][2]["notRead"].is_string());
    EXPECT_EQ(doc["devices"][3]["dhcp"], false);
    ASSERT_EQ(doc["routing"].size(), 3u);
    // Routing has one entry per receiver, so entry 1 is receiver 3 on group 2 and entry 2 is
    // receiver 4 on group 9.
    EXPECT_EQ(doc["routing"][1]["tx"][0]["mac"], Mac(1));
    EXPECT_TRUE(doc["routing"][2]["tx"].empty()) << "group 9: none";
    EXPECT_EQ(doc["modes"][0]["name"], "Late | <show>");
    EXPECT_EQ(doc["modes"][0]["tx"][0]["name"], "Cam & co");
}

TEST_F(ReportTest, BadInputIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string modeFileBytes;
        std::vector<std::string> args;
        std::string reason;
    } const cases[] = {
        {"no such folder",
         "",
         {"--html", "/nonexistent-folder/r.html"},
         "cannot write /nonexistent-folder/r.html: there is no folder"},
        {"a folder", "", {"--html", ::testing::TempDir()}, "it is a folder"},
        {"a mode file that is not XML", "<ROOT ID=\"12345\"><MODE", {}, modeFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first two cases the mode file is empty and the fault lies in the output path; in
        // the last one the path is fine and the mode file is cut short.
        WriteFile(modeFile, c.modeFileBytes);
        std::vector<std::string> args = {"report", "--seconds", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = WithModeFile(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    // The request log is not cleared between the cases, so this one look covers all three. A
    // single scan query would already fail it.
    EXPECT_TRUE(sim.core().requests().empty());
}

// A neighbour forging receiver 2, which itself keeps its group too: only a read-back tells.
class VaxoctlImpostorTest : public VaxoctlTest {
  protected:
    void SetUp() override {
        VaxoctlTest::SetUp();
        AddImpostorOf(sim.core(), 2);
        vaxosim::Faults stubborn;
        stubborn.ignoreChanges = true;
        sim.core().setFaults(2, stubborn);
    }
    // Counts over all devices, the impostor included; the comparison adds 1 for a match and 0
    // otherwise.
    size_t Requests(int code) {
        size_t n = 0;
        for (const auto& r : sim.core().requests()) n += r.code == code;
        return n;
    }
};

TEST_F(VaxoctlImpostorTest, ScanAndCheckNameTheConflict) {
    const ProgramRun scan = Vaxoctl({"scan", "--seconds", "0", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json doc = json::parse(scan.out);
    // "kept" is the address of the real device and "other" that of the impostor, so the whole
    // array is compared to pin both roles and the count of one conflict.
    EXPECT_EQ(doc["conflicts"], json::parse("[{\"mac\":\"" + Mac(2) + "\",\"kept\":\"" + Ip(2) +
                                            "\",\"other\":\"127.0.0.50\"}]"));
    size_t listed = 0;
    for (const auto& d : doc["rx"]) listed += d["mac"] == Mac(2);
    EXPECT_EQ(listed, 1u) << "one MAC, one record";
    EXPECT_EQ(scan.err, "vaxoctl: warning: two devices answer as MAC " + Mac(2) + " (from " +
                            Ip(2) +
                            " and 127.0.0.50): commands to it are refused until a scan hears "
                            "only one\n");

    const ProgramRun check = Vaxoctl({"check", "--seconds", "0", "--json"});
    EXPECT_EQ(check.status, 1);
    const json findings = json::parse(check.out)["findings"];
    ASSERT_FALSE(findings.empty());
    // The conflict has to come first; further findings may follow it and are not looked at.
    EXPECT_EQ(findings[0]["check"], "mac-conflict");
    EXPECT_EQ(findings[0]["severity"], "error");
    EXPECT_EQ(findings[0]["message"],
              "MAC " + Mac(2) + " answers from " + Ip(2) + " and 127.0.0.50");
}

TEST_F(VaxoctlImpostorTest, AChangeIsRefusedAndVerifyNeverSaysAllAsWanted) {
    // The refusal happens before sending, yet --verify still runs and must count the field as a
    // mismatch, since a value that was not read back cannot be called as wanted.
    const ProgramRun run = Vaxoctl({"set-group", Mac(2), "5", "--verify", "--seconds", "0"});
    EXPECT_EQ(run.status, 1);
    const std::string cause = "two devices answer as " + Mac(2) + " (from " + Ip(2) +
                              " and 127.0.0.50): nothing is sent to it until a scan hears only one";
    EXPECT_NE(run.out.find("set-group " + Mac(2) + ": failed: " + cause), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("verify: 1 field checked, 1 mismatch\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("group: wanted 5, not read back: " + cause), std::string::npos)
        << run.out;
    EXPECT_EQ(Requests(VAXO_CMD_SET_GROUP_ID), 0u) << "nothing sent to either";

    // The impostor gone, the stubborn device says "done" and a read-back shows its real group.
    vaxosim::Faults gone;
    gone.silent = true;
    // The impostor is the last device in the simulator. Once it is silent, the next scan hears one
    // device for the MAC and the command is let through.
    sim.core().setFaults(sim.core().deviceCount() - 1, gone);
    const ProgramRun alone = Vaxoctl({"set-group", Mac(2), "5", "--verify", "--seconds", "0"});
    EXPECT_EQ(alone.status, 1);
    // The expected group is taken from the simulator itself, since the device ignored the change
    // and still has its old one.
    EXPECT_NE(
        alone.out.find("group: wanted 5, reported " + std::to_string(sim.core().device(2).groupId)),
        std::string::npos)
        << alone.out;
    EXPECT_GE(Requests(VAXO_CMD_GET_GROUP_ID), 1u) << "read back from the device";
}

}  // namespace
