// vaxoctl modes save against the simulator: a mode file it could not write is refused before
// anything is sent, an empty scan never overwrites a stored mode, an overwrite is one save, and
// whether the name is taken is decided under the file's lock.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/mode_lock_holder.h"
#include "tests/net/vaxoctl_run.h"

namespace {

namespace fs = std::filesystem;

// The bytes of a regular file; empty for anything else (opening a FIFO would wait).
std::string ReadBytes(const std::string& path) {
    if (!fs::is_regular_file(path)) return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VaxoctlModesTest : public VaxoctlTest {
  protected:
    ProgramRun Modes(std::vector<std::string> args, const std::string& file = "") {
        // Turns {"save", "A"} into --mode-file, the path, modes, save, A. Without a file the
        // fixture's own mode file is used. The arguments are taken by value, so the insertion does
        // not touch the caller's list.
        args.insert(args.begin(), {"--mode-file", file.empty() ? modeFile : file, "modes"});
        return Vaxoctl(args);
    }
    // Nothing here brings the devices back, so a test has to do this after the last step that
    // needs answers.
    void SilenceEveryDevice() {
        vaxosim::Faults silent;
        silent.silent = true;
        for (int i = 0; i < sim.core().deviceCount(); ++i) sim.core().setFaults(i, silent);
    }
};

TEST_F(VaxoctlModesTest, EmptyScanNeverOverwritesAStoredModeUnlessAllowed) {
    ASSERT_EQ(Modes({"save", "Morning", "--seconds", "0"}).status, 0);
    // The mode is saved while the devices answer, so these bytes hold a full mode that an empty
    // one must not replace.
    const std::string stored = ReadBytes(modeFile);
    SilenceEveryDevice();

    // The flag --overwrite is given and the save is still refused: it answers whether the name may
    // be replaced, not whether an empty scan may be stored.
    const ProgramRun refused =
        Modes({"save", "Morning", "--seconds", "0", "--json", "--overwrite"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vaxoctl: no device answered the scan; \"Morning\" was not overwritten (use "
              "--allow-empty to store an empty mode)\n");
    // Even with --json a refusal leaves standard output empty; the reason is on standard error.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ReadBytes(modeFile), stored);

    // A new name may be stored empty, with a warning.
    const ProgramRun fresh = Modes({"save", "Night", "--seconds", "0"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("warning: no device answered the scan"), std::string::npos)
        << fresh.err;
    EXPECT_EQ(fresh.out, "saved \"Night\": 0 transmitters, 0 receivers\n");

    // The name is taken and the scan is empty, so this save carries both flags.
    const ProgramRun forced =
        Modes({"save", "Morning", "--seconds", "0", "--allow-empty", "--overwrite"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Morning was stored first but is listed last: an overwritten mode moves to the end.
    EXPECT_EQ(Modes({"list", "--json"}).out, "{\"modes\":[\"Night\",\"Morning\"]}\n");
    EXPECT_EQ(Modes({"show", "Morning", "--json"}).out,
              "{\"name\":\"Morning\",\"tx\":[],\"rx\":[]}\n");
}

TEST_F(VaxoctlModesTest, BadModeFileOrNameIsRefusedBeforeAnythingIsSent) {
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and why
    // the path is not const.
    std::string scratch = ::testing::TempDir() + "vaxoctl_modes_XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    const fs::path dir = scratch;
    const auto write = [&](const char* name, const std::string& bytes) {
        // The stream is a temporary and is closed at the end of this statement, so the bytes are
        // on disk before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // A valid mode file, so that the cases with a bad name or missing permission can fail for that
    // reason only.
    const std::string modes = R"(<ROOT ID="12345"><MODE NAME="A"><TX/><RX/></MODE></ROOT>)";
    struct Case {
        const char* label;
        // A function and not a path, so that the file, pipe or link is made when its case runs and
        // a skipped case makes nothing.
        std::function<std::string()> prepare;  // the mode file's path
        std::string name;
        std::string reason;  // a part of the one line on stderr
        bool needsPermissions = false;
    };
    const Case cases[] = {
        {"someone else's XML", [&] { return write("foreign.xml", "<CONFIG/>"); }, "Morning",
         "is not a mode file"},
        {"a named pipe",
         [&] {
             // Opening a named pipe to read waits for a writer, so vaxoctl has to look at the kind
             // of the file before it opens it.
             mkfifo((dir / "fifo").c_str(), 0600);
             return (dir / "fifo").string();
         },
         "Morning", "is a named pipe, not a regular file"},
        {"a folder",
         [&] {
             fs::create_directory(dir / "folder");
             return (dir / "folder").string();
         },
         "Morning", "is a folder, not a regular file"},
        {"under a file", [&] { return write("file", "") + "/XMLTEST.XML"; }, "Morning",
         "Not a directory"},
        {"read-only file",
         [&] {
             const std::string path = write("readonly.xml", modes);
             // This replaces all permission bits, so not even the owner may write. The file can
             // still be read and parsed, and the refusal must come from the check for writing.
             fs::permissions(path, fs::perms::owner_read);
             return path;
         },
         "Morning", "cannot write ", true},
        {"a symbolic link into a missing folder",
         [&] {
             // The link exists but its target does not, nor does the target's folder. The message
             // names both ends, since the path the operator gave is not the one that is missing.
             fs::create_symlink(dir / "missing" / "XMLTEST.XML", dir / "far");
             return (dir / "far").string();
         },
         "Morning",
         "far is a symbolic link to " + (dir / "missing" / "XMLTEST.XML").string() +
             ", which does not exist"},
        {"a symbolic link to a missing file",
         [&] {
             // A relative target counts from the link's own folder, so this points to absent.xml
             // in the scratch folder, the file that must not exist after the loop.
             fs::create_symlink("absent.xml", dir / "near");
             return (dir / "near").string();
         },
         "Morning", ", which does not exist"},
        {"invalid UTF-8 name", [&] { return write("ok1.xml", modes); }, "\xff\xfe",
         "valid UTF-8 without control characters"},
        {"control character in the name", [&] { return write("ok2.xml", modes); }, "Tab\tName",
         "valid UTF-8 without control characters"},
        {"name too long", [&] { return write("ok3.xml", modes); }, std::string(33, 'x'),
         "1 to 32 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsPermissions && geteuid() == 0) continue;  // root ignores file permissions
        const std::string path = c.prepare();
        // Taken after the preparation, so that it shows what vaxoctl found. For a pipe, a folder
        // or a dangling link it is empty before and after.
        const std::string before = ReadBytes(path);
        const ProgramRun run = Modes({"save", c.name, "--seconds", "0"}, path);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // The reason has to be the whole message: a second line would mean that another step had
        // gone on and complained too.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_EQ(ReadBytes(path), before);
    }
    // Checked once after the loop for all cases: the refusal has to come before the scan, not just
    // before the save.
    EXPECT_TRUE(sim.core().requests().empty()) << "nothing sent";
    EXPECT_FALSE(fs::exists(dir / "missing")) << "no folder made where a link points";
    EXPECT_FALSE(fs::exists(dir / "absent.xml"));
    // With an error code the clean-up does not throw, and links are removed without following
    // them.
    std::error_code error;
    fs::remove_all(dir, error);
}

// A stored name is replaced only with --overwrite or the operator's yes on a terminal; else
// nothing is stored.
TEST_F(VaxoctlModesTest, SavingAStoredNameNeedsOverwriteOrAYes) {
    ASSERT_EQ(Modes({"save", "Morning", "--seconds", "0"}).status, 0);
    const std::string stored = ReadBytes(modeFile);
    // The rename makes the two states tell apart: the stored mode has the old name, and a mode
    // saved from now on has "Renamed Camera".
    vaxosim::Device renamed = sim.core().device(0);
    renamed.setName("Renamed Camera");
    sim.core().setDevice(0, renamed);
    const std::string taken = "a mode named \"Morning\" is stored already in " + modeFile;
    // The err field is all of standard error, not a part. The question ends without a line break,
    // so in the "no" case the answer to it follows on the same line.
    struct Case {
        const char* label;
        const char* typed;  // nullptr: standard input is not a terminal
        bool overwrite;
        int status;
        std::string err;
    } const cases[] = {
        {"no terminal, no --overwrite", nullptr, false, 2,
         "vaxoctl: " + taken + "; nothing was stored (use --overwrite to replace it)\n"},
        {"the operator says no", "no\n", false, 2,
         taken + ". Replace it? [y/N] vaxoctl: \"Morning\" was kept; nothing was stored\n"},
        {"the operator says yes", "Yes\n", false, 0, taken + ". Replace it? [y/N] "},
        {"--overwrite without a terminal", nullptr, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the first saved file, since the "yes" case before the last one
        // really replaces the mode.
        WriteFile(modeFile, stored);
        std::vector<std::string> args = {"--mode-file", modeFile,    "modes", "save",
                                         "Morning",     "--seconds", "0"};
        if (c.overwrite) args.push_back("--overwrite");
        // The call takes a pointer, so the text lives in a variable of its own; a null pointer
        // stands for no terminal, which is not the same as an empty answer.
        const std::string typed = c.typed ? c.typed : "";
        const ProgramRun run = Vaxoctl(args, 20, {}, false, c.typed ? &typed : nullptr);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
        if (c.status == 0) {
            EXPECT_EQ(run.out, "saved \"Morning\": 2 transmitters, 3 receivers\n");
            // A status of 0 is not enough; the stored mode must show the new name, which proves
            // that it was replaced and not just left there.
            EXPECT_NE(Modes({"show", "Morning"}).out.find("Renamed Camera"), std::string::npos);
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(ReadBytes(modeFile), stored) << "nothing stored";
        }
    }
}

TEST_F(VaxoctlModesTest, OverwriteIsOneSaveThatMovesTheModeLast) {
    // The order A, B, C matters: A is first, so its move to the end can be seen in the list below.
    for (const char* name : {"A", "B", "C"})
        ASSERT_EQ(Modes({"save", name, "--seconds", "0"}).status, 0);
    vaxosim::Device renamed = sim.core().device(0);
    renamed.setName("Renamed Camera");
    sim.core().setDevice(0, renamed);

    // Removing and adding again would trace the removal; one save does not.
    const ProgramRun overwrite = Modes({"--trace", "save", "A", "--seconds", "0", "--overwrite"});
    ASSERT_EQ(overwrite.status, 0) << overwrite.err;
    // The trace is what tells one save from two steps, since the file looks the same at the end of
    // either.
    EXPECT_EQ(overwrite.err.find("removeXmlModeNode"), std::string::npos);
    EXPECT_EQ(Modes({"list"}).out, "B\nC\nA\n");
    EXPECT_NE(Modes({"show", "A"}).out.find("Renamed Camera"), std::string::npos);
    // B was stored before the rename and must keep the old name; an overwrite touches its own mode
    // alone.
    EXPECT_EQ(Modes({"show", "B"}).out.find("Renamed Camera"), std::string::npos);

    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(fs::path(modeFile).parent_path())) {
        const std::string name = entry.path().filename().string();
        // A match at position 0 means that the entry's name starts with that of the mode file.
        // Such entries are compared as a set, so a leftover next to the file and its lock makes
        // the test fail.
        if (name.rfind(fs::path(modeFile).filename().string(), 0) == 0) entries.insert(name);
    }
    const std::string file = fs::path(modeFile).filename().string();
    EXPECT_EQ(entries, (std::set<std::string>{file, file + ".lock"})) << "no temporary left";
}

TEST_F(VaxoctlModesTest, NameStoredByAnotherSaverWhileWaitingForTheLockIsSeen) {
    // Another saver holds the lock and stores "Morning" while vaxoctl, whose scan found no such
    // mode in the file, waits for it: the decision must be taken again under the lock.
    const std::string other =
        R"(<ROOT ID="12345"><MODE NAME="Morning"><TX><NODE id="9" name="Other saver" )"
        R"(chanel="9" mac="AABBCCDDEEFF"/></TX><RX/></MODE></ROOT>)";
    struct Case {
        const char* label;
        // The silent case has to stay the last one, because the devices are not brought back
        // afterwards.
        bool silent;  // no device answers the scan
        bool overwrite;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"devices answer: the stored mode is replaced", false, true, 0, ""},
        {"without --overwrite: the stored mode is kept", false, false, 2,
         "vaxoctl: a mode named \"Morning\" is stored already in " + modeFile +
             "; nothing was stored (use --overwrite to replace it)\n"},
        {"empty scan: the stored mode is kept", true, true, 1,
         "vaxoctl: no device answered the scan; \"Morning\" was not overwritten (use "
         "--allow-empty to store an empty mode)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without a file vaxoctl's first look finds no Morning, so the name can become known only
        // through the other saver.
        std::remove(modeFile.c_str());
        if (c.silent) SilenceEveryDevice();
        // The lock is taken before vaxoctl starts, so that it cannot store its mode before the
        // other one is there.
        ModeLockHolder lock(modeFile);
        ASSERT_TRUE(lock.held());
        std::vector<std::string> args = {"--mode-file", modeFile,    "modes", "save",
                                         "Morning",     "--seconds", "0"};
        if (c.overwrite) args.push_back("--overwrite");
        // The order is the point of the test: wait until vaxoctl is blocked on the lock, then
        // store the other mode, then release. Written earlier, the mode might be seen at the first
        // look; released earlier, vaxoctl might store first.
        const ProgramRun run = Vaxoctl(args, 20, [&](pid_t pid) {
            EXPECT_TRUE(lock.waitForWaiter(pid)) << "vaxoctl never waited for the lock";
            WriteFile(modeFile, other);
            lock.release();
        });
        EXPECT_EQ(run.status, c.status) << run.err;
        // One line in all three cases: the mode is replaced or kept, and never stored a second
        // time under the same name.
        EXPECT_EQ(Modes({"list"}).out, "Morning\n");
        if (c.status != 0) {
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(ReadBytes(modeFile), other);
        } else {
            // The other saver's node must be gone, so the new mode took the place of the old one
            // and was not merged with it.
            EXPECT_EQ(Modes({"show", "Morning"}).out.find("Other saver"), std::string::npos);
        }
    }
}

TEST_F(VaxoctlModesTest, FileThatDoesNotParseIsSetAsideAndTold) {
    const std::string bytes = "<ROOT ID=\"12345\"><MODE NAME=\"A\">";  // cut short
    WriteFile(modeFile, bytes);
    const ProgramRun run = Modes({"save", "Morning", "--seconds", "0", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    // Asserted because reading a missing key from a const json is undefined.
    ASSERT_TRUE(json.contains("setAside")) << run.out;
    const std::string setAside = json["setAside"].get<std::string>();
    const std::string prefix = modeFile + ".unreadable-";
    ASSERT_EQ(setAside.compare(0, prefix.size(), prefix), 0) << setAside;
    // The suffix is eight digits, a hyphen and six digits. regex_match compares the whole rest of
    // the name, so nothing may follow them.
    EXPECT_TRUE(std::regex_match(setAside.substr(prefix.size()), std::regex(R"(\d{8}-\d{6})")))
        << setAside;
    // The unreadable file is kept byte for byte, so whatever can still be recovered from it by
    // hand is there.
    EXPECT_EQ(ReadBytes(setAside), bytes);
    EXPECT_EQ(run.err, "vaxoctl: warning: " + modeFile +
                           " could not be read as a mode file, so it was kept as " + setAside +
                           " and a new file was started with mode \"Morning\"\n");
    // The new file starts empty: mode A from the cut-off text is not carried over.
    EXPECT_EQ(Modes({"list"}).out, "Morning\n");
    // The name of this file is known only from the output, so it is removed here.
    std::remove(setAside.c_str());

    // A save over a mode file sets nothing aside and says nothing of it.
    const ProgramRun again = Modes({"save", "Morning", "--seconds", "0", "--json", "--overwrite"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_FALSE(nlohmann::json::parse(again.out).contains("setAside")) << again.out;
}

}  // namespace
