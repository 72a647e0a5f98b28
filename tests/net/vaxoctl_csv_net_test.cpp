// vaxoctl export, import and --verify against the simulator: what the file holds, what an
// import sends (and when it sends nothing), and the check scan after the changes.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/net/vaxoctl_run.h"

namespace {

namespace fs = std::filesystem;

// The codes the devices received, without the scan's discovery queries.
std::vector<int> CommandCodes(const std::vector<vaxosim::ReceivedRequest>& requests) {
    std::vector<int> codes;
    // The codes stay in order of arrival across all devices, so a test can compare the whole
    // sequence an import causes.
    for (const auto& r : requests)
        if (r.code != 254) codes.push_back(r.code);
    return codes;
}

// Binary mode keeps CR LF and the byte order mark as they are on disk. A file that cannot be
// opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts a colon before each pair of digits but the first: 001A2B100000 becomes 00:1A:2B:10:00:00,
// the form the export writes. The import takes both forms.
std::string Colons(const std::string& mac) {
    std::string out;
    for (size_t i = 0; i < mac.size(); i += 2) out += (i ? ":" : "") + mac.substr(i, 2);
    return out;
}

class VaxoctlCsvTest : public VaxoctlTest {
  protected:
    void SetUp() override {
        VaxoctlTest::SetUp();
        // The process ID in the name keeps test processes that run at the same time from sharing
        // one file.
        csv = ::testing::TempDir() + "vaxoctl_csv_" + std::to_string(getpid()) + ".csv";
    }
    void TearDown() override {
        std::remove(csv.c_str());
        VaxoctlTest::TearDown();
    }
    // The device goes on answering but keeps its old values, so a change sent to it has no effect
    // that a later scan could see.
    void IgnoreChanges(int index) {
        vaxosim::Faults faults;
        faults.ignoreChanges = true;
        sim.core().setFaults(index, faults);
    }
    std::string csv;
};

TEST_F(VaxoctlCsvTest, ExportThenImportSendsNothing) {
    // A name that is not UTF-8 and holds a control character still comes back unchanged.
    vaxosim::Device odd = sim.core().device(3);
    // The name has 23 bytes. A replacement mark takes three bytes in UTF-8, so the exported form
    // can grow past the 32 bytes a device name may hold, and the import below must still accept it
    // as the name the device has.
    odd.setName("Caf\xE9\x01 \xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5\xF4\xF3\xF2\xF1\xF0\xEF");
    sim.core().setDevice(3, odd);

    const ProgramRun exported = Vaxoctl({"export", csv, "--network", "--seconds", "0"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "exported 2 transmitters and 3 receivers to " + csv + "\n");
    EXPECT_NE(exported.err.find("warning: the name of " + Mac(3) + " is not valid UTF-8"),
              std::string::npos)
        << exported.err;
    const std::string file = ReadBytes(csv);
    // The file starts with a UTF-8 byte order mark and ends its lines with CR LF; --network adds
    // the last four columns. The first row is transmitter 0 with its MAC in pairs.
    const std::string head = "\xEF\xBB\xBFkind,mac,name,group,id,ip,netmask,gateway,dhcp\r\n" +
                             std::string("tx,") + Colons(Mac(0)) +
                             ",Lobby Camera 1,1,1,127.0.0.2,255.0.0.0,127.0.0.1,off\r\n";
    EXPECT_EQ(file.substr(0, head.size()), head);
    EXPECT_NE(file.find("\r\nrx," + Colons(Mac(3)) + ",Caf\xEF\xBF\xBD\xEF\xBF\xBD "),
              std::string::npos);
    // Six line ends are the header and one row for each of the five devices, so the odd name must
    // not have broken its row in two.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6);
    EXPECT_EQ(CommandCodes(sim.core().requests()),
              (std::vector<int>{94, 96, 94, 96, 94, 96, 94, 96, 94, 96}))
        << "network settings are read, nothing is set";

    // The log is emptied so that the next comparison shows the import alone.
    sim.core().clearRequests();
    const ProgramRun imported = Vaxoctl({"import", csv, "--seconds", "0"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "nothing differs from " + csv + "\n");
    // The file has network columns, so the import has to read each device's settings again to
    // compare them. The pairs of 94 and 96 are the same reads as in the export, and no other code
    // may appear.
    EXPECT_EQ(CommandCodes(sim.core().requests()),
              (std::vector<int>{94, 96, 94, 96, 94, 96, 94, 96, 94, 96}));
    // The device must still hold the raw bytes; had the import sent the text of the file, the
    // replacement marks would be in their place.
    EXPECT_EQ(sim.core().device(3).nameText(), odd.nameText());

    // Standard output takes the same text.
    const ProgramRun piped = Vaxoctl({"export", "-", "--seconds", "0"});
    EXPECT_EQ(piped.status, 0);
    // Without --network the header ends after the id column.
    const std::string plainHead = "\xEF\xBB\xBFkind,mac,name,group,id\r\n";
    EXPECT_EQ(piped.out.substr(0, plainHead.size()), plainHead);
}

TEST_F(VaxoctlCsvTest, EditedFileSendsExactlyWhatDiffersInTheUpdateOrder) {
    // Columns in another order, no id column, LF line ends, a receiver before the
    // transmitters, a quoted name with a comma, a quote and a line break before it.
    const std::string renamed = "Foyer, \"west\"";
    // An empty cell means "leave as it is". The row of transmitter 0 equals what the device has
    // and must cause no command; receiver 4 gives an address alone, without netmask or gateway.
    // MACs come with and without colons, and the kind in either case.
    WriteFile(csv, "mac,kind,group,name,ip\n" + Colons(Mac(3)) +
                       ",rx,7,\"Foyer, \"\"west\"\"\",\n" + "\"" + Mac(0) +
                       "\",tx,1,Lobby Camera 1,\n" + Mac(1) + ",TX,9,Boardroom Camera 1,\n" +
                       Mac(4) +
                       ",rx,,,127.0.0.60\n"
                       "\n");
    const uint16_t group3 = sim.core().device(3).groupId;

    const ProgramRun dry = Vaxoctl({"--json", "import", csv, "--seconds", "0", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Builds one entry of the commands array as vaxoctl prints it. The value goes in as given, so
    // a caller with quotes in it has to pass them already escaped for JSON.
    auto command = [](const char* kind, const std::string& mac, const char* field,
                      const std::string& value) {
        return "{\"kind\":\"" + std::string(kind) + "\",\"mac\":\"" + mac + "\",\"field\":\"" +
               field + "\",\"value\":\"" + value + "\",\"ok\":true}";
    };
    // The order is that of the update, not of the file: transmitter 1 comes before receiver 3
    // though its row stands later. The address of receiver 4 is completed with the netmask and
    // gateway the device already has, and a reboot follows it.
    EXPECT_EQ(dry.out, "{\"file\":\"" + csv + "\",\"dryRun\":true,\"commands\":[" +
                           command("tx", Mac(1), "group", "9") + "," +
                           command("rx", Mac(3), "name", "Foyer, \\\"west\\\"") + "," +
                           command("rx", Mac(3), "group", "7") + "," +
                           command("rx", Mac(4), "address", "127.0.0.60 255.0.0.0 127.0.0.1") +
                           "," + command("rx", Mac(4), "reboot", "") + "],\"missing\":[]}\n");
    // Even a dry run reads the network settings, but just those of receiver 4, the one row with an
    // address in it.
    EXPECT_EQ(CommandCodes(sim.core().requests()), (std::vector<int>{94, 96}));
    EXPECT_EQ(sim.core().device(3).groupId, group3);

    sim.core().clearRequests();
    const ProgramRun run = Vaxoctl({"import", csv, "--seconds", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Traced by device: 80 is the group of transmitter 1; 84 and 80 are the name and group of
    // receiver 3; 94 and 96 read the settings of receiver 4, then 92 and 100 set its address and
    // reboot it.
    EXPECT_EQ(CommandCodes(sim.core().requests()), (std::vector<int>{80, 84, 80, 94, 96, 92, 100}))
        << "transmitters first, then each receiver's name before its group; the network last";
    EXPECT_EQ(sim.core().device(1).groupId, 9);
    EXPECT_EQ(sim.core().device(3).nameText(), renamed);
    EXPECT_EQ(sim.core().device(3).groupId, 7);
    // The two reads are not counted: the five commands are the same five that the dry run listed.
    EXPECT_NE(run.out.find("5 commands, 0 failed\n"), std::string::npos) << run.out;
}

TEST_F(VaxoctlCsvTest, BadRowsAreReportedWithTheirLinesAndNothingIsSent) {
    WriteFile(csv,
              "\xEF\xBB\xBFkind,mac,name,group,id,colour\r\n"
              "tx,00:1A:2B,ok,1,1,\r\n"  // 2
              "rx," +
                  Mac(2) +
                  ",\"two\r\nlines\",70000,1,\r\n"  // 3-4
                  "rx," +
                  Mac(3) + "," + std::string(33, 'n') +
                  ",1,256,\r\n"  // 5
                  "dvd," +
                  Mac(4) +
                  ",\xFF,1,1,\r\n"  // 6
                  "rx," +
                  Mac(3) +
                  ",x,1,1,\r\n"  // 7
                  "rx," +
                  Mac(4) +
                  ",x\"y,1,1,\r\n"  // 8
                  "rx," +
                  Mac(4) +
                  ",x,1\r\n"  // 9
                  "tx," +
                  Mac(0) + ",\"never closed,1,1,\r\n\r\n");  // 10
    const std::string name = csv + " line ";
    const ProgramRun run = Vaxoctl({"import", csv, "--seconds", "0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vaxoctl: " + name +
                           "1: unknown column \"colour\" (the columns are kind, mac, "
                           "name, group, id, ip, netmask, gateway, dhcp)\n"
                           "vaxoctl: " +
                           name +
                           "2: MAC \"00:1A:2B\" is not a MAC address (twelve hex digits, "
                           "pairs may be separated by : or -)\n"
                           "vaxoctl: " +
                           name +
                           "3: the name is not valid UTF-8 or holds control characters\n"
                           "vaxoctl: " +
                           name +
                           "3: group \"70000\" is not a whole number from 0 to 65535\n"
                           "vaxoctl: " +
                           name + "5: the name \"" + std::string(33, 'n') +
                           "\" has 33 bytes; a device name holds at most 32\n"
                           "vaxoctl: " +
                           name +
                           "5: device ID \"256\" is not a whole number from 0 to 255\n"
                           "vaxoctl: " +
                           name +
                           "6: kind \"dvd\" is neither tx nor rx\n"
                           "vaxoctl: " +
                           name +
                           "6: the name is not valid UTF-8 or holds control characters\n"
                           "vaxoctl: " +
                           name + "7: MAC " + Mac(3) +
                           " is also on line 5\n"
                           "vaxoctl: " +
                           name +
                           "8: a quote inside a field that does not start with one "
                           "(quote the whole field and double the quote)\n"
                           "vaxoctl: " +
                           name +
                           "9: 4 fields; the header has 6\n"
                           "vaxoctl: " +
                           name +
                           "10: a quoted field opens here and is never closed\n"
                           "vaxoctl: " +
                           csv + ": 12 problems, nothing was sent\n");
    EXPECT_TRUE(sim.core().requests().empty()) << "not even a scan";

    // Faults of the header, and a netmask that is no run of ones, are named on their line.
    const std::pair<std::string, std::string> headers[] = {
        {"\nkind,mac,Name,NAME\n", "2: column \"name\" appears twice\n"},
        {"kind,name\r\n", "1: no \"mac\" column\n"},
        {"", "1: no header row (kind,mac,...)\n"},
        {"\"kind\"x,mac\ntx," + Mac(0) + "\n",
         "1: text after the closing quote of a quoted field\n"},
        {"kind,mac,netmask\nrx," + Mac(2) + ",255.0.255.0\n",
         "2: netmask \"255.0.255.0\" must be a run of ones followed by zeros (for example "
         "255.255.255.0)\n"},
    };
    for (const auto& [file, said] : headers) {
        SCOPED_TRACE(said);
        WriteFile(csv, file);
        const ProgramRun header = Vaxoctl({"import", csv, "--seconds", "0"});
        EXPECT_EQ(header.status, 2);
        EXPECT_EQ(header.err, "vaxoctl: " + name + said + "vaxoctl: " + csv +
                                  ": 1 problem, nothing was sent\n");
    }

    // What only the scan can tell is still found before anything is sent.
    WriteFile(csv, "kind,mac,group\ntx," + Mac(2) + ",5\nrx," + Mac(3) + ",5\n");
    // Receiver 2 is listed as a transmitter, which the file alone cannot show. The row of receiver
    // 3 is good, but one bad row holds back the whole import. With --json the problems go to
    // standard output.
    const ProgramRun kind = Vaxoctl({"--json", "import", csv, "--seconds", "0"});
    EXPECT_EQ(kind.status, 2);
    EXPECT_EQ(kind.out, "{\"file\":\"" + csv + "\",\"problems\":[{\"line\":2,\"problem\":\"MAC " +
                            Mac(2) + " answered as a receiver; the row says tx\"}]}\n");
    // The scan did take place here, so the log itself is not empty; what must be empty is the list
    // without the discovery queries.
    EXPECT_EQ(CommandCodes(sim.core().requests()), std::vector<int>{});
}

TEST_F(VaxoctlCsvTest, VerifyCatchesADeviceThatKeepsItsOldValues) {
    // Receiver 2 keeps its name, group and ID through the whole test, so each case below starts
    // from the same values.
    IgnoreChanges(2);
    const vaxosim::Device before = sim.core().device(2);
    struct Case {
        std::vector<std::string> args;
        std::string mismatch;  // the line naming it
    } const cases[] = {
        {{"set-name", Mac(2), "Foyer", "--verify", "--seconds", "0"},
         "  " + Mac(2) +
             " \"Lobby Display 1\" name: wanted \"Foyer\", reported \"Lobby Display 1\"\n"},
        {{"set-group", Mac(2), "40", "--verify", "--seconds", "0"},
         "  " + Mac(2) + " \"Lobby Display 1\" group: wanted 40, reported 1\n"},
        {{"set-id", Mac(2), "9", "--verify", "--seconds", "0"},
         "  " + Mac(2) + " \"Lobby Display 1\" id: wanted 9, reported 1\n"},
        {{"route", Mac(2), Mac(1), "--verify", "--seconds", "0"},
         "  " + Mac(2) + " \"Lobby Display 1\" group: wanted 2, reported 1\n"},
    };
    // For the route case the wanted value is not on the command line: transmitter 1 sends on group
    // 2, so the receiver is wanted on 2 and reports 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramRun run = Vaxoctl(c.args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("verify: 1 field checked, 1 mismatch\n" + c.mismatch),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(sim.core().device(2).groupId, before.groupId);

    // The healthy devices pass; import and modes apply check every field they sent.
    const ProgramRun healthy = Vaxoctl({"set-group", Mac(3), "40", "--verify", "--seconds", "0"});
    EXPECT_EQ(healthy.status, 0) << healthy.out;
    EXPECT_NE(healthy.out.find("verify: 1 field checked, all as wanted\n"), std::string::npos);

    // Three fields are sent: group and ID of receiver 2, and the group alone of receiver 4, whose
    // empty ID cell asks for nothing. Only the two of the stubborn receiver may be listed as
    // mismatches.
    WriteFile(csv, "kind,mac,group,id\nrx," + Mac(2) + ",5,5\nrx," + Mac(4) + ",5,\n");
    const ProgramRun imported = Vaxoctl({"--json", "import", csv, "--seconds", "0", "--verify"});
    EXPECT_EQ(imported.status, 1);
    EXPECT_NE(
        imported.out.find("\"verify\":{\"checked\":3,\"mismatches\":[{\"mac\":\"" + Mac(2) +
                          "\",\"name\":\"Lobby Display 1\",\"field\":\"group\",\"wanted\":\"5\","
                          "\"reported\":\"1\"},{\"mac\":\"" +
                          Mac(2) +
                          "\",\"name\":\"Lobby Display 1\",\"field\":\"id\",\"wanted\":\"5\","
                          "\"reported\":\"1\"}]}}\n"),
        std::string::npos)
        << imported.out;
    EXPECT_EQ(sim.core().device(4).groupId, 5);

    // The mode is saved from what the devices report now, so receiver 2 is stored with the values
    // it kept and will need no change on apply.
    ASSERT_EQ(WithModeFile({"modes", "save", "Now", "--seconds", "0"}).status, 0);
    vaxosim::Device drifted = sim.core().device(3);
    // Receiver 3 moves from 40 to 77 behind the mode's back. That is the one difference, so apply
    // sends one field and verify checks one.
    drifted.groupId = 77;
    sim.core().setDevice(3, drifted);
    const ProgramRun applied =
        WithModeFile({"modes", "apply", "Now", "--seconds", "0", "--verify"});
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_NE(applied.out.find("verify: 1 field checked, all as wanted\n"), std::string::npos)
        << applied.out;

    // A device that stops answering before the check scan.
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(3, silent);
    const ProgramRun gone = Vaxoctl({"set-group", Mac(3), "41", "--verify", "--seconds", "0"});
    EXPECT_EQ(gone.status, 1);
    // The line has no quoted name after the MAC, unlike the mismatches above, because there is no
    // answer to take a name from.
    EXPECT_NE(gone.out.find("  " + Mac(3) + " group: wanted 41, did not answer the check scan\n"),
              std::string::npos)
        << gone.out;
}

}  // namespace
