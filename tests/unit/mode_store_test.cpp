// The mode store against real files in a scratch folder: the exact bytes written, round trips,
// hand-edited files, and every way a save can fail without losing the old file.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "presets/vaxo_mode_store.h"
#include "presets/vaxo_text_check.h"
#include "trace/vaxo_trace.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every change locks the mode file through this file beside it, which stays.
const char* const kLockFile = "XMLTEST.XML.lock";

// A file that is missing or cannot be opened reads as an empty string, since the stream iterator
// is at its end at once. Tests that compare bytes before and after rely on this when there was no
// file; where absence matters they also look at the folder's entries.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder must exist already, because an output stream creates only the file. The stream closes
// on return, so the bytes are in the file before the caller's next step.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names of one folder level, without paths. The set sorts them by bytes, so a whole listing can be
// matched in a fixed order: "XMLTEST.XML" comes before "XMLTEST.XML.lock".
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Builds a table whose rows have exactly `columns` cells: addRow fills short rows with empty cells
// and cuts long ones. With the default of 4, {{"1"}} becomes {"1", "", "", ""}, which is why
// expected rows below carry trailing empty cells.
MemoryModeTable Table(const Rows& rows, int columns = 4) {
    MemoryModeTable table(columns);
    for (const auto& row : rows) table.addRow(row);
    return table;
}

// Local time as eight digits, a dash and six digits, the form that backup names end with. Those 15
// characters and the final zero fit easily in the buffer.
std::string Stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Runs `save` with writes limited to `limit` bytes per file, so a larger write fails half-way.
int WithFileSizeLimit(size_t limit, const std::function<int()>& save) {
    rlimit saved{};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without
    // privileges may raise the soft one again afterwards.
    small.rlim_cur = limit;
    // Going over the limit raises SIGXFSZ, which would end the test process by default. With the
    // signal ignored, the write fails with EFBIG instead, and that is the "File too large" the
    // tests expect in the reason.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = save();
    // The limit and the signal handler belong to the whole process, so both are put back before
    // the caller checks anything or another test writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

// Runs `body`, whose checks need file permissions to hold. Root ignores them, so as root it
// runs in a forked child that owns `scratch` and has become the user nobody; the child's
// failures are printed on the shared output and reported back by its exit status.
void AsUnprivilegedUser(const fs::path& scratch, const std::function<void()>& body) {
    // Permissions already bind an ordinary user, so the body runs directly in the test process and
    // its failures are recorded as usual.
    if (geteuid() != 0) {
        body();
        return;
    }
    constexpr uid_t kNobody = 65534;
    // The scratch folder was made by root with access for its owner only, so it must change hands
    // before the child gives up root, or the child could not enter it.
    ASSERT_EQ(chown(scratch.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    // The child inherits a copy of the unwritten stdio buffer. Without this flush, pending output
    // would be printed once by each process.
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        // The order matters: groups and group id go first, because after setuid the process no
        // longer has the right to change them. Dropping the supplementary groups keeps root's
        // group memberships from still granting access.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            ADD_FAILURE() << "cannot become user " << kNobody << ": " << std::strerror(errno);
        } else if (access(scratch.c_str(), R_OK | W_OK | X_OK) != 0) {
            // Owning the folder is not enough when a folder above it is closed to this user.
            // Reporting that here gives one clear message instead of a run of unrelated failures
            // from the body.
            ADD_FAILURE() << "user " << kNobody << " cannot use " << scratch << ": "
                          << std::strerror(errno);
        } else {
            body();
        }
        std::fflush(stdout);
        // The child must not return into the test runner, or it would go on to run the remaining
        // tests a second time. _exit also skips exit handlers and stdio flushing, hence the
        // explicit flush just before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status counts only if the child ended normally, so a child killed by a signal fails
    // the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the checks run as user " << kNobody << " failed (status " << status << ")";
}

// `user` is the string handed over with the sink. Pieces are appended without a separator, so
// messages that carry no line break run together in the expected traces.
void CaptureTrace(const char* text, void* user) {
    static_cast<std::string*>(user)->append(text);
}

// A scratch folder with the mode file inside, and the trace captured.
class ModeStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the six X characters in place, so it needs a
        // writable buffer that outlives the call, not a temporary or a literal.
        std::string folder = (fs::path(::testing::TempDir()) / "mode_store_XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        dir_ = folder;
        path_ = dir_ / "XMLTEST.XML";
        // The sink holds a pointer to trace_, a member of this fixture, and therefore has to be
        // removed in TearDown before the fixture is destroyed.
        VaxoSetTraceSink(&CaptureTrace, &trace_);
    }

    void TearDown() override {
        VaxoSetTraceSink(nullptr, nullptr);
        std::error_code error;
        // A test that stopped early may leave folders or files without owner permissions. They are
        // given back before the removal, and the error_code overloads keep a failure here from
        // throwing out of the teardown.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, error);
        // The iterator opens a subfolder only when it advances, after the loop body has run for
        // it, so a locked folder is opened up just before the walk goes into it.
        for (const auto& entry : fs::recursive_directory_iterator(dir_, error)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(dir_, error);
    }

    // Also checks that the file could be read. EXPECT is used because a fatal ASSERT cannot appear
    // in a function that returns a value; after a failure the caller gets whatever was listed.
    std::vector<std::string> List() {
        std::vector<std::string> names;
        std::string reason;
        EXPECT_EQ(store().getXmlModeList(names, &reason), VAXO_MODE_OK) << reason;
        return names;
    }

    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
    // on with its next line.
    void Add(const std::string& name, const Rows& tx, const Rows& rx) {
        std::string reason;
        ASSERT_EQ(store().addXmlModeNode(name, Table(tx), Table(rx), &reason), VAXO_MODE_OK)
            << reason;
    }

    // Each call builds a new store from the current path_. Tests may therefore point path_
    // elsewhere at will, and what one call sees of another has to come through the file.
    ZD_Xml_Parse store() const { return ZD_Xml_Parse(path_.string()); }

    fs::path dir_;
    fs::path path_;
    std::string trace_;
};

// ---------------------------------------------------------------------------------------------
// The bytes on disk

using ModeStoreFormatTest = ModeStoreTest;

TEST_F(ModeStoreFormatTest, FirstAndSecondSaveWriteExactBytes) {
    // The folder (and its parents) appear with the first save.
    path_ = dir_ / "data" / "norvane-matrix" / "XMLTEST.XML";
    Add("Morning", {{"1", "Lobby", "1", "001A2B3C4D5E"}}, {});
    const std::string first =
        R"(<ROOT ID="12345"><MODE NAME="Morning"><TX><NODE id="1" name="Lobby" chanel="1" )"
        R"(mac="001A2B3C4D5E"/></TX><RX/></MODE></ROOT>)";
    EXPECT_EQ(ReadBytes(path_), first);
    // Exactly one message: the first save looked for a file and found none. The save itself adds
    // nothing to the trace.
    EXPECT_EQ(trace_, "XMLTEST faild!!");

    // Columns from 4 on are not stored; empty cells give empty attributes. The file keeps
    // its permissions across the rewrite.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    std::string reason;
    ASSERT_EQ(store().addXmlModeNode(
                  "Evening", Table({}),
                  Table({{"7", "Hall", "", "0A0B0C0D0E0F", "not stored"}, {"", "", "", "", ""}}, 5),
                  &reason),
              VAXO_MODE_OK)
        << reason;
    // "</ROOT>" has 7 characters, so cutting 7 from the first document leaves the spot just before
    // the closing tag. The new mode must be appended there, with everything before it unchanged
    // byte for byte.
    EXPECT_EQ(ReadBytes(path_),
              first.substr(0, first.size() - 7) +
                  R"(<MODE NAME="Evening"><TX/><RX><NODE id="7" name="Hall" chanel="" )"
                  R"(mac="0A0B0C0D0E0F"/><NODE id="" name="" chanel="" mac=""/></RX></MODE>)"
                  "</ROOT>");
    EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Only the mode file and its lock file may remain; a temporary left over from either save
    // would show up here.
    EXPECT_THAT(Entries(path_.parent_path()), ElementsAre("XMLTEST.XML", kLockFile));
}

TEST_F(ModeStoreFormatTest, EscapesAndReadsBackEveryText) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Just three characters are escaped: the ampersand, the less-than sign and the double quote.
    // The values stand inside double-quoted attributes, so an apostrophe and a greater-than sign
    // can stay as they are, and text outside ASCII is written as plain UTF-8 rather than as
    // character references.
    const Case cases[] = {
        {"A&B", "A&amp;B"},
        {"<x>", "&lt;x>"},
        {"say \"hi\" 'ok'", "say &quot;hi&quot; 'ok'"},
        {"]]>", "]]>"},
        {"Zoë Café", "Zoë Café"},
        {"Кухня Σαλόνι", "Кухня Σαλόνι"},
        {"会議室 مكتب", "会議室 مكتب"},
        {"🎬 Studio", "🎬 Studio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Every case begins without a file, so the whole document can be predicted from the one
        // text used as the mode name and in all four cells.
        fs::remove(path_);
        Add(c.text, {{c.text, c.text, c.text, c.text}}, {});
        EXPECT_EQ(ReadBytes(path_), "<ROOT ID=\"12345\"><MODE NAME=\"" + c.written +
                                        "\"><TX><NODE id=\"" + c.written + "\" name=\"" +
                                        c.written + "\" chanel=\"" + c.written + "\" mac=\"" +
                                        c.written + "\"/></TX><RX/></MODE></ROOT>");
        EXPECT_THAT(List(), ElementsAre(c.text));
        MemoryModeTable tx, rx;
        ASSERT_EQ(store().loadXmlModeNode(c.text, tx, rx), VAXO_MODE_OK);
        EXPECT_EQ(tx.rows(), (Rows{{c.text, c.text, c.text, c.text}}));
    }
}

// ---------------------------------------------------------------------------------------------
// Operations on files the store wrote

using ModeStoreOperationsTest = ModeStoreTest;

TEST_F(ModeStoreOperationsTest, SavedModeReadsBackRowForRow) {
    const Rows tx = {{"1", "Камера 1", "1", "001A2B3C4D5E"},
                     {"2", "入口 & <Lobby>", "2", "001A2B3C4D5F"},
                     {"3", "", "3", ""}};
    const Rows rx = {{"10", "Wall \"A\"", "2", "00AABBCCDDEE"}};
    Add("Morning", tx, rx);
    Add("Empty", {}, {});

    MemoryModeTable loadedTx, loadedRx;
    ASSERT_EQ(store().loadXmlModeNode("Morning", loadedTx, loadedRx), VAXO_MODE_OK);
    // Row 3 has an empty name and mac; it must come back as a full row with those cells empty, in
    // its old place.
    EXPECT_EQ(loadedTx.rows(), tx);
    EXPECT_EQ(loadedRx.rows(), rx);

    // Loading never empties the tables: stored rows go in from index 0, before what is there.
    MemoryModeTable filled = Table({{"old"}});
    MemoryModeTable emptyRx;
    ASSERT_EQ(store().loadXmlModeNode("Empty", filled, emptyRx), VAXO_MODE_OK);
    // "Empty" has no stored rows, so the row that was already in the table is left alone.
    EXPECT_EQ(filled.rows(), (Rows{{"old", "", "", ""}}));
    EXPECT_EQ(emptyRx.rowCount(), 0);
    // `filled` still holds the "old" row. The three rows of "Morning" go in at 0, 1 and 2 and push
    // it down to index 3, which makes 4 rows.
    ASSERT_EQ(store().loadXmlModeNode("Morning", filled, emptyRx), VAXO_MODE_OK);
    EXPECT_EQ(filled.rowCount(), 4);
    EXPECT_EQ(filled.rows()[0], tx[0]);
    EXPECT_EQ(filled.rows()[3], (std::vector<std::string>{"old", "", "", ""}));
}

TEST_F(ModeStoreOperationsTest, AbsentFileListsNothing) {
    std::vector<std::string> names = {"kept"};
    EXPECT_EQ(store().getXmlModeList(names), VAXO_MODE_OK);
    // Listing does not clear the caller's vector, and an absent file counts as success with no
    // names, not as a failure.
    EXPECT_THAT(names, ElementsAre("kept"));
    MemoryModeTable tx, rx;
    EXPECT_EQ(store().loadXmlModeNode("kept", tx, rx), VAXO_MODE_NOT_FOUND);
    EXPECT_EQ(store().removeXmlModeNode("kept"), VAXO_MODE_NOT_FOUND);
    // Neither reading nor a removal that finds nothing may bring the mode file into being.
    EXPECT_FALSE(fs::exists(path_));
    // One message per operation that met the absent file: list, load, then remove. Removal traces
    // its own name first, and only then the failed load.
    EXPECT_EQ(trace_, "XMLTEST faild!!XMLTEST faild!!removeXmlModeNode\nXMLTEST faild!!");
}

TEST_F(ModeStoreOperationsTest, NamesAreExactAndTheFirstOfANameWins) {
    Add("Show", {{"1"}}, {});
    Add("show", {{"2"}}, {});
    // Adding never looks for an existing mode of the same name, so this makes a second "Show".
    // Replacing and saving by name are the operations that take the name into account.
    Add("Show", {{"3"}}, {});
    EXPECT_THAT(List(), ElementsAre("Show", "show", "Show"));

    MemoryModeTable tx, rx;
    ASSERT_EQ(store().loadXmlModeNode("Show", tx, rx), VAXO_MODE_OK);
    EXPECT_EQ(tx.rows(), (Rows{{"1", "", "", ""}}));
    // Names are compared exactly: neither a different case nor a trailing space matches.
    EXPECT_EQ(store().loadXmlModeNode("SHOW", tx, rx), VAXO_MODE_NOT_FOUND);
    EXPECT_EQ(store().loadXmlModeNode("Show ", tx, rx), VAXO_MODE_NOT_FOUND);

    trace_.clear();
    EXPECT_EQ(store().removeXmlModeNode("Show"), VAXO_MODE_OK);
    // The file is there this time, so removal traces its own name and no failed load follows.
    EXPECT_EQ(trace_, "removeXmlModeNode\n");
    EXPECT_THAT(List(), ElementsAre("show", "Show"));
    // Fresh tables are needed because a load adds to what a table already holds; `tx` still has
    // the row read above.
    MemoryModeTable tx2, rx2;
    ASSERT_EQ(store().loadXmlModeNode("Show", tx2, rx2), VAXO_MODE_OK);
    // With the first "Show" removed, the later one is now the first of that name and is the one
    // that loads.
    EXPECT_EQ(tx2.rows(), (Rows{{"3", "", "", ""}}));
}

TEST_F(ModeStoreOperationsTest, RemovingAnUnknownNameKeepsTheContent) {
    Add("A", {{"1", "x", "1", "AA"}}, {{"2", "y", "1", "BB"}});
    Add("B", {}, {});
    const std::string before = ReadBytes(path_);
    EXPECT_EQ(store().removeXmlModeNode("C"), VAXO_MODE_NOT_FOUND);
    EXPECT_EQ(ReadBytes(path_), before);
    // An unsuccessful removal still takes the lock, but leaves no temporary behind.
    EXPECT_THAT(Entries(dir_), ElementsAre("XMLTEST.XML", kLockFile));
}

TEST_F(ModeStoreOperationsTest, OverwritingMovesTheModeToTheEnd) {
    Add("A", {{"1"}}, {});
    Add("B", {}, {});
    Add("C", {}, {});
    // Removal and add are two separate saves here, and the add appends, so A goes from first place
    // to last: A, B, C becomes B, C, A.
    ASSERT_EQ(store().removeXmlModeNode("A"), VAXO_MODE_OK);
    Add("A", {{"9"}}, {});
    EXPECT_THAT(List(), ElementsAre("B", "C", "A"));
    EXPECT_EQ(ReadBytes(path_),
              R"(<ROOT ID="12345"><MODE NAME="B"><TX/><RX/></MODE><MODE NAME="C"><TX/><RX/>)"
              R"(</MODE><MODE NAME="A"><TX><NODE id="9" name="" chanel="" mac=""/></TX><RX/>)"
              R"(</MODE></ROOT>)");
}

TEST_F(ModeStoreOperationsTest, ReplaceWritesWhatRemoveThenAddWrote) {
    struct Case {
        const char* label;
        std::optional<std::string> file;  // none: no file yet
        std::string name;
    };
    const std::string stored =
        R"(<ROOT ID="12345"><MODE NAME="A"><TX><NODE id="1" name="x" chanel="1" mac="AA"/></TX>)"
        R"(<RX/></MODE><MODE NAME="B"><TX/><RX/></MODE><MODE NAME="C"><TX/><RX/></MODE></ROOT>)";
    // Each row gives a starting file and the name to replace. In the hand-edited row "B" is stored
    // twice: only the first is taken out, the second stays and the new one goes to the end, so B,
    // B, A becomes B, A, B. The Latin-1 row looks for its name in UTF-8 although the file holds
    // the single byte E9.
    const Case cases[] = {
        {"first of three", stored, "A"},
        {"middle of three", stored, "B"},
        {"not stored yet", stored, "D"},
        {"no file yet", std::nullopt, "A"},
        {"hand-edited: declaration, layout, comments, text, duplicate names",
         "<?xml version=\"1.0\"?>\n<ROOT ID=\"12345\">\n  <!-- note -->\n  <MODE NAME=\"B\">\n"
         "    <TX>x<NODE id=\"1\"/></TX><RX/>\n  </MODE>\n  <MODE NAME=\"B\"><TX/><RX/></MODE>\n"
         "  <?pi?><MODE NAME=\"A\" EXTRA=\"1\"><TX/></MODE>\n</ROOT>\n",
         "B"},
        {"Latin-1 declared, control character references",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ROOT><MODE NAME=\"Caf\xe9\"><TX>"
         "<NODE id=\"&#01;\" name=\"a&#09;b\"/></TX><RX/></MODE><MODE NAME=\"A\"/></ROOT>",
         "Caf\xc3\xa9"},
    };
    const MemoryModeTable tx = Table({{"7", "Hall", "3", "0A0B0C0D0E0F"}});
    const MemoryModeTable rx = Table({{"8", "Wall", "7", "0A0B0C0D0E10"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path twoSteps = dir_ / "two-steps.xml";
        // Both files are reset to the same starting content, since the case before has rewritten
        // them. When the case has no file, both are simply left absent.
        for (const fs::path& file : {path_, twoSteps}) {
            fs::remove(file);
            if (c.file) WriteBytes(file, *c.file);
        }
        const ZD_Xml_Parse old(twoSteps.string());
        const int removed = old.removeXmlModeNode(c.name);
        // The name may or may not be stored, so OK and NOT_FOUND are both fine. A failure would
        // mean that the reference file was not built as intended.
        EXPECT_NE(removed, VAXO_MODE_FAILED);
        ASSERT_EQ(old.addXmlModeNode(c.name, tx, rx), VAXO_MODE_OK);

        std::string reason;
        ASSERT_EQ(store().replaceXmlModeNode(c.name, tx, rx, &reason), VAXO_MODE_OK) << reason;
        // The one-step replacement must equal the two-step result in every byte, including what
        // the rewrite does with comments, layout and encoding.
        EXPECT_EQ(ReadBytes(path_), ReadBytes(twoSteps));
        EXPECT_EQ(List().back(), c.name);
    }
}

TEST_F(ModeStoreOperationsTest, ChangesRemoveTemporariesOfStoppedSaves) {
    // A pid that surely belongs to no process: a child that has ended and been reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    // The parent of this test process is still running, so its pid stands for a save that may be
    // under way.
    const std::string alive = std::to_string(getppid());

    Add("A", {}, {});
    // A temporary is named after the mode file, then ".tmp-", the pid of the saving process, a
    // dash and a number. Both parts have to be plain digits, and the process must be gone, before
    // the file counts as left over.
    const std::set<std::string> stale = {"XMLTEST.XML.tmp-" + gone + "-0",
                                         "XMLTEST.XML.tmp-" + gone + "-12"};
    // Most of these miss the naming form by one detail: no number, a trailing letter, or a sign
    // before the pid. Pid 0 names no ordinary process, and twenty nines are too large even for a
    // 64-bit integer, so a careless conversion could turn them into some other pid.
    const std::set<std::string> kept = {
        "XMLTEST.XML.tmp-" + alive + "-0",  // its process may still be saving
        "XMLTEST.XML.tmp-" + gone,          // not a name a save gives
        "XMLTEST.XML.tmp-" + gone + "-",
        "XMLTEST.XML.tmp-" + gone + "-1x",
        "XMLTEST.XML.tmp-+" + gone + "-0",
        "XMLTEST.XML.tmp--1-0",
        "XMLTEST.XML.tmp-0-0",
        "XMLTEST.XML.tmp-99999999999999999999-0",
        "OTHER.XML.tmp-" + gone + "-0",  // beside another file
    };
    for (const auto* names : {&stale, &kept})
        for (const std::string& name : *names) WriteBytes(dir_ / name, "<ROOT");

    // Reading takes no lock and leaves them; a change removes the stale ones.
    List();
    for (const std::string& name : stale) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_EQ(store().removeXmlModeNode("A"), VAXO_MODE_OK);
    // The comparison covers the whole folder, so it shows both that the stale files are gone and
    // that not one of the near misses was deleted.
    std::set<std::string> expected = kept;
    expected.insert({"XMLTEST.XML", kLockFile});
    EXPECT_EQ(Entries(dir_), expected);
    for (const std::string& name : stale)
        EXPECT_THAT(trace_, HasSubstr("removed " + (dir_ / name).string() + ", left by a save"));
}

TEST_F(ModeStoreOperationsTest, SaveByNameDecidesAddOrReplaceAndWritesNothingWhenRefused) {
    const Rows row = {{"7", "Hall", "3", "0A0B0C0D0E0F"}};
    struct Case {
        const char* name;
        unsigned flags;
        Rows tx;  // the new mode's transmitters (no receivers)
        int result;
        std::vector<std::string> names;  // listed afterwards
    };
    const unsigned refuseEmpty = VAXO_SAVE_REFUSE_EMPTY_OVER_STORED;
    // A replaced mode moves to the end, so A, B becomes B, A. Refusing an empty mode depends only
    // on the name being stored: "B" is refused though it is empty itself, while the new name "C"
    // may be saved empty. With both flags set, the taken name is reported first. The lower-case
    // "a" is a different name from "A".
    const Case cases[] = {
        {"C", VAXO_SAVE_REPLACE, row, VAXO_MODE_OK, {"A", "B", "C"}},
        {"A", VAXO_SAVE_REPLACE, row, VAXO_MODE_REPLACED, {"B", "A"}},
        {"A", VAXO_SAVE_REPLACE, {}, VAXO_MODE_REPLACED, {"B", "A"}},
        {"C", VAXO_SAVE_REFUSE_IF_PRESENT, row, VAXO_MODE_OK, {"A", "B", "C"}},
        {"A", VAXO_SAVE_REFUSE_IF_PRESENT, row, VAXO_MODE_TAKEN, {"A", "B"}},
        {"a", VAXO_SAVE_REFUSE_IF_PRESENT, row, VAXO_MODE_OK, {"A", "B", "a"}},
        {"A", refuseEmpty, {}, VAXO_MODE_EMPTY_REFUSED, {"A", "B"}},
        {"B", refuseEmpty, {}, VAXO_MODE_EMPTY_REFUSED, {"A", "B"}},
        {"A", refuseEmpty, row, VAXO_MODE_REPLACED, {"B", "A"}},
        {"C", refuseEmpty, {}, VAXO_MODE_OK, {"A", "B", "C"}},
        {"A", VAXO_SAVE_REFUSE_IF_PRESENT | refuseEmpty, {}, VAXO_MODE_TAKEN, {"A", "B"}},
    };
    const std::string stored =
        R"(<ROOT ID="12345"><MODE NAME="A"><TX><NODE id="1" name="x" chanel="1" mac="AA"/></TX>)"
        R"(<RX/></MODE><MODE NAME="B"><TX/><RX/></MODE></ROOT>)";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags) +
                     (c.tx.empty() ? " empty" : " with a row"));
        WriteBytes(path_, stored);
        // The inode is noted because equal bytes alone cannot tell an untouched file from one
        // replaced by an identical copy.
        struct stat before {};
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        std::string reason;
        EXPECT_EQ(store().saveXmlModeNode(c.name, Table(c.tx), Table({}), c.flags, &reason),
                  c.result)
            << reason;
        EXPECT_EQ(List(), c.names);
        struct stat after {};
        ASSERT_EQ(stat(path_.c_str(), &after), 0);
        // The two refusals are results of their own, separate from VAXO_MODE_FAILED, and in both
        // cases the file must stay as it was.
        const bool refused = c.result == VAXO_MODE_TAKEN || c.result == VAXO_MODE_EMPTY_REFUSED;
        if (refused) {
            EXPECT_EQ(ReadBytes(path_), stored);
            EXPECT_EQ(after.st_ino, before.st_ino) << "not even rewritten";
            continue;
        }
        // What is stored is what remove-then-add would have written.
        const ZD_Xml_Parse twoSteps((dir_ / "two-steps.xml").string());
        WriteBytes(dir_ / "two-steps.xml", stored);
        // The result is ignored on purpose: for a new name there is nothing to remove, and the add
        // that follows gives the same document either way.
        twoSteps.removeXmlModeNode(c.name);
        ASSERT_EQ(twoSteps.addXmlModeNode(c.name, Table(c.tx), Table({})), VAXO_MODE_OK);
        EXPECT_EQ(ReadBytes(path_), ReadBytes(dir_ / "two-steps.xml"));
    }
}

TEST_F(ModeStoreOperationsTest, SymbolicLinkToAFileIsWrittenThroughAndADanglingOneRefused) {
    // Through an absolute link and a relative one behind it, to a file that exists.
    const fs::path real = dir_ / "real.xml";
    // The file only has to exist for the links to be followed; its content may be empty.
    WriteBytes(real, "");
    fs::create_symlink("real.xml", dir_ / "hop");
    // path_ leads to "hop" and from there to "real.xml". The second step is relative, so it has to
    // be resolved against the folder of the link, not the working directory.
    fs::create_symlink(dir_ / "hop", path_);
    Add("A", {}, {});
    Add("B", {}, {});
    // The document must land in the file at the end of the chain. Putting a new file in place of
    // path_ itself would destroy the link and leave real.xml as it was.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(ReadBytes(real), R"(<ROOT ID="12345"><MODE NAME="A"><TX/><RX/></MODE>)"
                               R"(<MODE NAME="B"><TX/><RX/></MODE></ROOT>)");

    // A link whose file is missing would have its file and folders created wherever it points.
    struct Case {
        const char* label;
        fs::path link;  // made in `dir_`, pointing at `points`
        fs::path points;
        std::string reason;
    };
    // The reason names the end of the chain, not the next step: "second" points to
    // "hop-to-nothing", but the message gives "nothing.xml". A loop has no end to name, so it gets
    // a wording of its own.
    const Case cases[] = {
        {"into a missing folder", "far", dir_ / "missing" / "deeper" / "XMLTEST.XML",
         " is a symbolic link to " + (dir_ / "missing" / "deeper" / "XMLTEST.XML").string() +
             ", which does not exist"},
        {"beside it, relative", "near", "absent.xml",
         " is a symbolic link to " + (dir_ / "absent.xml").string() + ", which does not exist"},
        {"through another link", "second", "hop-to-nothing",
         " is a symbolic link to " + (dir_ / "nothing.xml").string() + ", which does not exist"},
        {"a loop", "loop", "loop", " is a symbolic link that cannot be followed to a file"},
    };
    fs::create_symlink(dir_ / "nothing.xml", dir_ / "hop-to-nothing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_symlink(c.points, dir_ / c.link);
        // Taken after the link is made, so the comparison at the end of the case counts only what
        // the store itself would create.
        const std::set<std::string> entries = Entries(dir_);
        const std::string path = (dir_ / c.link).string();
        const ZD_Xml_Parse bad(path);
        // The same cause is reported with different endings: checkWritable gives it bare, the
        // saving operations add "nothing was created", and removal adds "nothing was changed".
        const std::string created = path + c.reason + "; nothing was created";
        std::string reason;
        EXPECT_EQ(bad.checkWritable(&reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, path + c.reason);
        EXPECT_EQ(bad.addXmlModeNode("A", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, created);
        EXPECT_EQ(bad.replaceXmlModeNode("A", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, created);
        EXPECT_EQ(bad.saveXmlModeNode("A", Table({}), Table({}), VAXO_SAVE_REPLACE, &reason),
                  VAXO_MODE_FAILED);
        EXPECT_EQ(reason, created);
        EXPECT_EQ(bad.removeXmlModeNode("A", &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, path + c.reason + "; nothing was changed");
        // The function that saves a whole file refuses such a link by itself, with the same
        // message, without going through the store.
        EXPECT_EQ(VaxoSaveFileWhole(path, "bytes", &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, created);
        // Covers the lock file too: a refusal must come before the lock is created beside the
        // link.
        EXPECT_EQ(Entries(dir_), entries) << "nothing created";
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ---------------------------------------------------------------------------------------------
// Files edited by hand

using ModeStoreHandEditedTest = ModeStoreTest;

TEST_F(ModeStoreHandEditedTest, LoadsOnlyNodeElementsEachOnItsOwnRow) {
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::string> names;
        Rows tx;
        Rows rx;
    };
    // Only NODE elements directly inside the first TX and the first RX of a mode become rows, and
    // a missing attribute gives an empty cell. A NODE nested in GROUP is not loaded, and a MODE
    // without a NAME is not listed. The last case shows that reading accepts control characters
    // and invalid UTF-8, which the store refuses to write.
    const Case cases[] = {
        {"indented, declaration, CRLF",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROOT ID=\"12345\">\r\n"
         "  <MODE NAME=\"A\">\r\n    <TX>\r\n"
         "      <NODE id=\"1\" name=\"One\" chanel=\"2\" mac=\"AA\"/>\r\n    </TX>\r\n"
         "    <RX>\r\n      <NODE id=\"2\" name=\"Two\" chanel=\"1\" mac=\"BB\"/>\r\n"
         "    </RX>\r\n  </MODE>\r\n</ROOT>\r\n",
         {"A"},
         {{"1", "One", "2", "AA"}},
         {{"2", "Two", "1", "BB"}}},
        {"comments, processing instructions, text, other attribute order, NODE without id",
         "<!-- modes --><ROOT><?editor x?><!-- c --><MODE X=\"1\" NAME=\"A\" Y=\"2\">"
         "<!-- tx --><TX>stray text<!-- n --><NODE mac=\"AA\" chanel=\"2\" name=\"One\" "
         "id=\"1\"/><?pi?><NODE name=\"NoId\" mac=\"CC\"/></TX>"
         "<RX><NODE chanel=\"9\" id=\"3\"/></RX></MODE></ROOT>",
         {"A"},
         {{"1", "One", "2", "AA"}, {"", "NoId", "", "CC"}},
         {{"3", "", "9", ""}}},
        {"unknown elements, MODE without RX or without NAME",
         "<ROOT><NOTE NAME=\"Z\"/><MODE NAME=\"A\"><EXTRA/><TX><NODE id=\"1\"/>"
         "<GROUP><NODE id=\"nested\"/></GROUP><NODE id=\"2\"/></TX></MODE>"
         "<MODE><TX><NODE id=\"x\"/></TX></MODE><MODE NAME=\"B\"/></ROOT>",
         {"A", "B"},
         {{"1", "", "", ""}, {"2", "", "", ""}},
         {}},
        {"RX before TX, a second TX ignored",
         "<ROOT><MODE NAME=\"A\"><RX><NODE id=\"r\"/></RX><TX><NODE id=\"t\"/></TX>"
         "<TX><NODE id=\"t2\"/></TX></MODE></ROOT>",
         {"A"},
         {{"t", "", "", ""}},
         {{"r", "", "", ""}}},
        {"Latin-1 declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ROOT><MODE NAME=\"A\"><TX>"
         "<NODE id=\"1\" name=\"Caf\xe9\"/></TX><RX/></MODE></ROOT>",
         {"A"},
         {{"1", "Café", "", ""}},
         {}},
        {"control characters and invalid UTF-8 written by an older version",
         "<ROOT><MODE NAME=\"A\"><TX><NODE id=\"&#01;\" name=\"a&#09;b&#10;\" chanel=\"\x7f\" "
         "mac=\"\xff\xfe\"/></TX><RX/></MODE><MODE NAME=\"bad&#31;\xc0\xaf\"/></ROOT>",
         {"A", "bad\x1f\xc0\xaf"},
         {{"\x01", "a\tb\n", "\x7f", "\xff\xfe"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(path_, c.file);
        EXPECT_EQ(List(), c.names);
        // New tables for each case, since a load would put its rows in front of those from the
        // case before.
        MemoryModeTable tx, rx;
        ASSERT_EQ(store().loadXmlModeNode("A", tx, rx), VAXO_MODE_OK);
        EXPECT_EQ(tx.rows(), c.tx);
        EXPECT_EQ(rx.rows(), c.rx);
    }
    // The trace is collected over all the cases and is not cleared between them, so these messages
    // can be checked once after the loop.
    EXPECT_THAT(trace_, HasSubstr("loadXmlModeNode: skipped <GROUP> in <TX>\n"));
    EXPECT_THAT(trace_, HasSubstr("loadXmlModeNode: skipped <EXTRA> in <MODE>\n"));
}

TEST_F(ModeStoreHandEditedTest, RewriteDropsLayoutButKeepsCommentsAndOtherModes) {
    WriteBytes(path_,
               "<?xml version=\"1.0\"?>\n<ROOT ID=\"12345\">\n  <!-- lobby -->\n"
               "  <MODE NAME=\"A\">\n    <TX/>\n    <RX/>\n  </MODE>\n"
               "  <MODE NAME=\"B\">\n    <TX/>\n    <RX/>\n  </MODE>\n</ROOT>\n");
    EXPECT_EQ(store().removeXmlModeNode("A"), VAXO_MODE_OK);
    // The declaration, line breaks and indentation are gone, while the comment and mode B keep
    // their places. Only mode A has been taken out.
    EXPECT_EQ(ReadBytes(path_),
              R"(<ROOT ID="12345"><!-- lobby --><MODE NAME="B"><TX/><RX/></MODE></ROOT>)");
}

// ---------------------------------------------------------------------------------------------
// Files that do not parse

using ModeStoreUnparsableTest = ModeStoreTest;

TEST_F(ModeStoreUnparsableTest, OnlyAddingReplacesItAndTheOldFileIsSetAside) {
    // The backup keeps the full name of the mode file and adds a suffix of date and time, eight
    // digits and six.
    const std::regex backupName(R"(XMLTEST\.XML\.unreadable-\d{8}-\d{6})");
    const std::string cases[] = {
        R"(<ROOT ID="12345"><MODE NAME="A">)",  // cut short
        "",                                     // empty
        "not xml at all",
        "<CONFIG><MODE NAME=\"A\"/></CONFIG>",  // well-formed, someone else's
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        // Clears away the mode file, the lock file and the backup of the case before; otherwise
        // the count of three entries further down would not hold.
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
        WriteBytes(path_, bytes);
        trace_.clear();

        std::vector<std::string> names;
        std::string reason;
        EXPECT_EQ(store().getXmlModeList(names, &reason), VAXO_MODE_FAILED);
        EXPECT_THAT(reason, StartsWith(path_.string() + " is not "));
        EXPECT_THAT(names, IsEmpty());
        MemoryModeTable tx, rx;
        EXPECT_EQ(store().loadXmlModeNode("A", tx, rx, &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(tx.rowCount(), 0);
        // Removal must not treat a file it cannot parse as empty, because writing the result would
        // wipe out the user's content. It fails and leaves the bytes alone.
        EXPECT_EQ(store().removeXmlModeNode("A", &reason), VAXO_MODE_FAILED);
        EXPECT_THAT(reason, HasSubstr("nothing was changed"));
        // No backup yet: listing, loading and removing do not set the file aside. The lock file
        // comes from the attempted removal.
        EXPECT_THAT(Entries(dir_), ElementsAre("XMLTEST.XML", kLockFile));
        EXPECT_EQ(ReadBytes(path_), bytes);
        EXPECT_THAT(trace_, StartsWith("XMLTEST faild!!"));

        // Receives the full path of the backup, so a caller can tell the user where the old
        // content went.
        std::string setAside;
        ASSERT_EQ(store().addXmlModeNode("New", Table({}), Table({}), &reason, &setAside),
                  VAXO_MODE_OK);
        EXPECT_EQ(ReadBytes(path_),
                  R"(<ROOT ID="12345"><MODE NAME="New"><TX/><RX/></MODE></ROOT>)");
        std::set<std::string> entries = Entries(dir_);
        // The mode file, the lock file and one backup. With the first two erased, the one name
        // left must be the backup.
        ASSERT_EQ(entries.size(), 3u);
        entries.erase("XMLTEST.XML");
        entries.erase(kLockFile);
        ASSERT_EQ(entries.size(), 1u);
        const std::string backup = *entries.begin();
        EXPECT_TRUE(std::regex_match(backup, backupName)) << backup;
        // The old content has to survive byte for byte, even when it is empty or a well-formed
        // document of another kind.
        EXPECT_EQ(ReadBytes(dir_ / backup), bytes);
        EXPECT_THAT(trace_, HasSubstr("; kept it as " + (dir_ / backup).string() + "\n"));
        EXPECT_EQ(setAside, (dir_ / backup).string());
        // A save over a readable file sets nothing aside and says nothing of it.
        setAside = "untouched";
        // The value put in beforehand must still be there afterwards: the output is written only
        // when a file was set aside. Callers should start with an empty string and not count on
        // the store to clear it.
        ASSERT_EQ(store().replaceXmlModeNode("New", Table({}), Table({}), &reason, &setAside),
                  VAXO_MODE_OK);
        EXPECT_EQ(setAside, "untouched");
    }
}

TEST_F(ModeStoreUnparsableTest, BackupNeverOverwritesAnEarlierOne) {
    // Earlier backups for this second and the next two: the new one must take a "-2" name.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> taken;
    // The save reads the clock after this loop, perhaps in a later second. Occupying three seconds
    // in a row makes the name clash certain unless the save is delayed longer than that.
    for (int ahead = 0; ahead < 3; ++ahead) {
        const std::string name = "XMLTEST.XML.unreadable-" + Stamp(now + ahead);
        WriteBytes(dir_ / name, "earlier");
        taken.insert(name);
    }
    WriteBytes(path_, "<broken");
    Add("New", {}, {});

    std::set<std::string> added;
    for (const std::string& name : Entries(dir_)) {
        // What remains is neither the mode file, the lock file nor an earlier backup, so it can
        // only be the one this save made.
        if (name != "XMLTEST.XML" && name != kLockFile && !taken.count(name)) added.insert(name);
    }
    ASSERT_EQ(added.size(), 1u);
    // Without its last two characters the new name must equal one of the occupied names. This
    // shows that the suffix was added to the plain name because of the clash.
    EXPECT_TRUE(taken.count(added.begin()->substr(0, added.begin()->size() - 2))) << *added.begin();
    EXPECT_EQ(added.begin()->substr(added.begin()->size() - 2), "-2");
    EXPECT_EQ(ReadBytes(dir_ / *added.begin()), "<broken");
    // The earlier backups must keep their content; a rename onto a taken name would have replaced
    // one of them silently.
    for (const std::string& name : taken) EXPECT_EQ(ReadBytes(dir_ / name), "earlier");
}

// ---------------------------------------------------------------------------------------------
// Files and folders that cannot be written or read

class ModeStoreFailureTest : public ModeStoreTest {
  protected:
    void CheckPermissionsAreHonoured();
};

TEST_F(ModeStoreFailureTest, ParentThatIsAFileFailsWithAReason) {
    WriteBytes(dir_ / "blocker", "keep");
    path_ = dir_ / "blocker" / "XMLTEST.XML";
    std::vector<std::string> names;
    std::string reason;
    EXPECT_EQ(store().getXmlModeList(names, &reason), VAXO_MODE_FAILED);
    // A path that runs through a plain file is an error here, not an absent file: the system
    // reports "Not a directory" rather than "No such file", and only the latter lists as empty.
    EXPECT_EQ(reason, "cannot read " + path_.string() + ": Not a directory");
    EXPECT_EQ(store().addXmlModeNode("A", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
    EXPECT_EQ(reason, "cannot create folder " + (dir_ / "blocker").string() + ": Not a directory");
    EXPECT_THAT(trace_, HasSubstr(reason + "\n"));
    EXPECT_EQ(ReadBytes(dir_ / "blocker"), "keep");
    // The folder could not be created, so there is also no place for a lock file or a temporary,
    // and nothing may appear beside the blocker.
    EXPECT_THAT(Entries(dir_), ElementsAre("blocker"));
}

TEST_F(ModeStoreFailureTest, PermissionsAreHonouredAndNothingIsLost) {
    // As root the whole loop runs in the child, so its changes to path_ and to the trace stay
    // there. Only the files it leaves and its exit status reach this process.
    AsUnprivilegedUser(dir_, [this] { CheckPermissionsAreHonoured(); });
}

void ModeStoreFailureTest::CheckPermissionsAreHonoured() {
    struct Case {
        const char* label;
        fs::path sub;   // where the mode file lives, under the scratch folder
        bool existing;  // a saved mode file is there first
        fs::path lock;  // what is made read-only (relative to the scratch folder)
        fs::perms lockPerms;
        std::string reasonStart;
    };
    const fs::perms readOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;
    // `lock` may be the folder or the file itself. A read-only file must be refused although its
    // folder is writable, because a save that swaps in a new file would need only the folder's
    // permission and would get past the protection.
    const Case cases[] = {
        {"read-only folder", "ro", true, "ro", readOnlyFolder, "cannot write "},
        {"read-only file", "rw", true, "rw/XMLTEST.XML", fs::perms::owner_read, "cannot write "},
        {"unreadable file", "nr", true, "nr/XMLTEST.XML", fs::perms::none, "cannot read "},
        {"folder to create under a read-only one", "locked/new", false, "locked", readOnlyFolder,
         "cannot create folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        path_ = dir_ / c.sub / "XMLTEST.XML";
        // Makes the folder that holds the item to be locked. For "ro" that is the scratch folder
        // itself, and the first save then creates "ro"; for "rw/XMLTEST.XML" it is "rw".
        fs::create_directories(dir_ / c.lock.parent_path());
        if (c.existing) {
            Add("Old", {{"1", "a", "1", "AA"}}, {});
        } else {
            fs::create_directories(dir_ / c.lock);
        }
        const std::string before = c.existing ? ReadBytes(path_) : "";
        // Taken once the starting files are in place and before the lock is set, so the lock file
        // of the first save counts as already there.
        const std::set<std::string> entries = Entries(dir_ / c.lock.parent_path());
        fs::permissions(dir_ / c.lock, c.lockPerms);

        std::string reason;
        EXPECT_EQ(store().addXmlModeNode("New", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
        EXPECT_THAT(reason, StartsWith(c.reasonStart));
        EXPECT_THAT(reason, HasSubstr(": Permission denied"));
        if (c.existing) {
            // An existing mode must not be removable either. Where no file exists there is nothing
            // to remove, so only adding is tried.
            EXPECT_EQ(store().removeXmlModeNode("Old", &reason), VAXO_MODE_FAILED);
            EXPECT_THAT(reason, HasSubstr(": Permission denied"));
        }
        // Access has to be restored before the comparison: a file without read permission would
        // read as empty and look lost.
        fs::permissions(dir_ / c.lock, fs::perms::owner_all);
        EXPECT_EQ(ReadBytes(path_), before);  // empty when there was no file
        EXPECT_EQ(Entries(dir_ / c.lock.parent_path()), entries);
    }
}

TEST_F(ModeStoreFailureTest, WriteCutShortLeavesTheOldFileAndNoTemporary) {
    Add("Old", {{"1", "a", "1", "AA"}}, {});
    const std::string before = ReadBytes(path_);

    std::string reason;
    // The old document would still fit within its own size plus 16 bytes, but the new mode has a
    // name of 200 characters. The write therefore starts and fails part of the way through, which
    // is the moment the old file is most at risk.
    const int result = WithFileSizeLimit(before.size() + 16, [&] {
        return store().addXmlModeNode("New", Table({{"2", std::string(200, 'n'), "2", "BB"}}),
                                      Table({}), &reason);
    });
    EXPECT_EQ(result, VAXO_MODE_FAILED);
    EXPECT_EQ(reason, "cannot write " + path_.string() + ": File too large");
    EXPECT_EQ(ReadBytes(path_), before);
    // The half-written temporary must be deleted by the failed save itself, not left for a later
    // one to tidy up.
    EXPECT_THAT(Entries(dir_), ElementsAre("XMLTEST.XML", kLockFile));
}

TEST_F(ModeStoreFailureTest, FailedOverwriteKeepsTheOldMode) {
    // An overwrite used to be a removal and an add, two saves: failing the second lost the mode.
    Add("Old", {{"1", "a", "1", "AA"}}, {{"2", "b", "1", "BB"}});
    Add("Other", {}, {});
    const std::string before = ReadBytes(path_);
    std::string reason;
    // The replacement drops two short nodes but brings in a name of 200 characters, so the new
    // document is still larger than the old one plus 16 bytes and cannot be written in full.
    const int result = WithFileSizeLimit(before.size() + 16, [&] {
        return store().replaceXmlModeNode("Old", Table({{"3", std::string(200, 'n'), "2", "CC"}}),
                                          Table({}), &reason);
    });
    EXPECT_EQ(result, VAXO_MODE_FAILED);
    EXPECT_EQ(reason, "cannot write " + path_.string() + ": File too large");
    EXPECT_EQ(ReadBytes(path_), before);
    // Loading the mode again shows more than equal bytes would: both its transmitters and its
    // receivers are still usable after the failed overwrite.
    MemoryModeTable tx, rx;
    ASSERT_EQ(store().loadXmlModeNode("Old", tx, rx), VAXO_MODE_OK);
    EXPECT_EQ(tx.rows(), (Rows{{"1", "a", "1", "AA"}}));
    EXPECT_EQ(rx.rows(), (Rows{{"2", "b", "1", "BB"}}));
    EXPECT_THAT(Entries(dir_), ElementsAre("XMLTEST.XML", kLockFile));
}

TEST_F(ModeStoreFailureTest, NotARegularFileIsRefusedAtOnce) {
    // Opening a FIFO for reading used to wait for a writer forever: a hang ends the test run.
    alarm(60);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    // A link to the pipe has to be judged by what it leads to, while the message names the path
    // the caller gave, not the target.
    fs::create_symlink(dir_ / "fifo", dir_ / "link");
    struct Case {
        fs::path path;
        const char* kind;
        bool writes;  // changes are tried too (never on a real device)
    };
    const Case cases[] = {
        {dir_ / "fifo", "a named pipe", true},
        {dir_ / "link", "a named pipe", true},
        {dir_ / "folder", "a folder", true},
        {"/dev/null", "a device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::string expected = c.path.string() + " is " + c.kind + ", not a regular file";
        const ZD_Xml_Parse bad(c.path.string());
        std::vector<std::string> names;
        MemoryModeTable tx, rx;
        std::string reason;
        EXPECT_EQ(bad.getXmlModeList(names, &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(bad.loadXmlModeNode("A", tx, rx, &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(bad.checkWritable(&reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, expected);
        // The device is only read and checked. Run as root, a faulty save could replace the real
        // /dev/null and damage the machine the tests run on.
        if (!c.writes) continue;
        EXPECT_EQ(bad.addXmlModeNode("A", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(bad.replaceXmlModeNode("A", Table({}), Table({}), &reason), VAXO_MODE_FAILED);
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(bad.removeXmlModeNode("A", &reason), VAXO_MODE_FAILED);
        // Removal alone adds an ending to the reason; the other operations report the bare cause.
        EXPECT_EQ(reason, expected + "; nothing was changed");
    }
    // Cancels the pending alarm, which would otherwise end the process in the middle of some later
    // test.
    alarm(0);
    EXPECT_THAT(Entries(dir_), ElementsAre("fifo", "folder", "link")) << "no lock file beside them";
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

TEST_F(ModeStoreFailureTest, CheckWritableTellsWhetherASaveCouldBeMade) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* label;
        std::function<fs::path()> prepare;  // returns the mode file's path
        std::string reason;                 // a part of it; empty: a save could be made
        bool needsPermissions = false;      // root ignores file permissions
    };
    // Gives each case a folder of its own with a mode file of the given content, so permissions
    // changed for one case do not affect the others.
    const auto file = [this](const char* sub, const std::string& bytes) {
        fs::create_directories(dir_ / sub);
        WriteBytes(dir_ / sub / "XMLTEST.XML", bytes);
        return dir_ / sub / "XMLTEST.XML";
    };
    const std::string modes = R"(<ROOT ID="12345"><MODE NAME="A"><TX/><RX/></MODE></ROOT>)";
    // An empty reason means that a save is possible, even when the file or its folders do not
    // exist yet. A file that is not well-formed passes, because a save keeps it aside, but
    // well-formed XML with another root is reported as a problem here, although addXmlModeNode
    // would set it aside as well.
    const Case cases[] = {
        {"no file yet", [this] { return dir_ / "XMLTEST.XML"; }, ""},
        {"no folder yet", [this] { return dir_ / "new" / "deeper" / "XMLTEST.XML"; }, ""},
        {"a mode file", [&] { return file("ok", modes); }, ""},
        {"not well-formed: a save keeps it aside", [&] { return file("cut", "<ROOT><MO"); }, ""},
        {"someone else's XML", [&] { return file("foreign", "<CONFIG/>"); }, "is not a mode file"},
        {"folder is a file",
         [this] {
             WriteBytes(dir_ / "blocker", "");
             return dir_ / "blocker" / "sub" / "XMLTEST.XML";
         },
         "cannot read " + (dir_ / "blocker" / "sub" / "XMLTEST.XML").string() +
             ": Not a directory"},
        {"read-only file",
         [&] {
             const fs::path path = file("rofile", modes);
             fs::permissions(path, fs::perms::owner_read);
             return path;
         },
         "cannot write ", true},
        {"unreadable file",
         [&] {
             const fs::path path = file("wofile", modes);
             fs::permissions(path, fs::perms::owner_write);
             return path;
         },
         "cannot read ", true},
        {"read-only folder",
         [&] {
             const fs::path path = file("rodir", modes);
             fs::permissions(dir_ / "rodir", fs::perms::owner_read | fs::perms::owner_exec);
             return path;
         },
         "cannot write ", true},
        {"no file yet in a read-only folder",
         [this] {
             fs::create_directory(dir_ / "rodir2");
             fs::permissions(dir_ / "rodir2", fs::perms::owner_read | fs::perms::owner_exec);
             return dir_ / "rodir2" / "XMLTEST.XML";
         },
         "cannot write ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Root could write to these files and folders anyway, so the expected refusal would never
        // come. The cases that do not depend on permissions still run.
        if (c.needsPermissions && root) continue;
        // The files are prepared before the snapshot is taken, so what the preparation itself
        // creates is not blamed on the check.
        const fs::path path = c.prepare();
        const std::set<std::string> entries = Entries(dir_);
        const std::string bytes = ReadBytes(path);
        std::string reason;
        const int result = ZD_Xml_Parse(path.string()).checkWritable(&reason);
        if (c.reason.empty()) {
            EXPECT_EQ(result, VAXO_MODE_OK) << reason;
        } else {
            EXPECT_EQ(result, VAXO_MODE_FAILED);
            EXPECT_THAT(reason, HasSubstr(c.reason));
        }
        EXPECT_EQ(Entries(dir_), entries) << "nothing created";
        // For a missing file, or one that cannot be read, both reads give an empty string and this
        // comparison says nothing; the entries above then carry the check.
        EXPECT_EQ(ReadBytes(path), bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Text the file can hold

TEST(ModeStoreTextTest, StorableTextIsValidUtf8WithoutControlCharacters) {
    struct Case {
        std::string text;
        bool storable;
    };
    // The pairs sit on the limits of UTF-8: U+07FF is the last code point in two bytes, U+0800 the
    // first in three, U+10000 the first in four and U+10FFFF the last there is. Overlong forms
    // must fail although their bits decode: C0 AF gives 2F, the slash, which has to be written in
    // one byte. The text with a zero byte is given its length, or it would end after "a".
    const Case cases[] = {
        {"", true},
        {"Lobby Camera 1 ~", true},
        {"Zoë Кухня 会議室 🎬", true},
        {"\xc2\x80", false},                                     // U+0080, a C1 control
        {"\xc2\x9f", false},                                     // U+009F, a C1 control
        {"\xc2\xa0", true},                                      // U+00A0
        {"\xdf\xbf\xe0\xa0\x80", true},                          // U+07FF, U+0800
        {"\xed\x9f\xbf\xee\x80\x80", true},                      // U+D7FF, U+E000
        {"\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},  // U+FFFD, U+10000, U+10FFFF
        {std::string("a\0b", 3), false},
        {"\x01", false},
        {"tab\there", false},
        {"two\nlines", false},
        {"cr\r", false},
        {"\x1f", false},
        {"del\x7f", false},
        {"\xff\xfe", false},
        {"\x80", false},     // a continuation byte alone
        {"caf\xc3", false},  // cut short
        {"\xe2\x82", false},
        {"\xf0\x9f\x8e", false},
        {"\xc3(", false},     // not a continuation byte
        {"\xc0\xaf", false},  // overlong "/"
        {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false},
        {"\xe0\x9f\xbf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xed\xa0\x80", false},          // U+D800
        {"\xed\xbf\xbf", false},          // U+DFFF
        {"\xf4\x90\x80\x80", false},      // U+110000
        {"\xf8\x88\x80\x80\x80", false},  // five bytes
        {"\xfe", false},
    };
    for (const Case& c : cases) {
        std::string hex;
        // Lists the bytes as numbers for the failure message, since many of these texts cannot be
        // printed. The unsigned type keeps bytes from 80 hex upwards from showing as negative.
        for (unsigned char b : c.text) hex += " " + std::to_string(b);
        EXPECT_EQ(VaxoIsStorableText(c.text), c.storable) << "bytes" << hex;
    }
}

TEST_F(ModeStoreTest, UnstorableTextIsNeverWritten) {
    Add("Old", {{"1", "a", "1", "AA"}}, {});
    const std::string before = ReadBytes(path_);
    struct Case {
        std::string name;
        Rows tx;
        Rows rx;
        std::string reason;
    };
    const std::string ok = "Morning";
    const std::string tail = " holds invalid UTF-8 or a control character; nothing was written";
    // Rows are counted from 1 and columns from 0, so "TX row 2, column 1" is the second row's name
    // cell. When the mode name itself is bad, the message does not quote it, which keeps the
    // invalid bytes out of the reason.
    const Case cases[] = {
        {"bad\x01name", {}, {}, "cannot store the mode: its name" + tail},
        {"\xff\xfe", {}, {}, "cannot store the mode: its name" + tail},
        {"Old\t", {}, {}, "cannot store the mode: its name" + tail},
        {ok,
         {{"1", "a", "1", "AA"}, {"2", "caf\xc3", "1", "BB"}},
         {},
         "cannot store mode \"Morning\": TX row 2, column 1 (name)" + tail},
        {ok,
         {{"1", "a", "1", "AA"}},
         {{"3", "b", "2", "CC\n"}},
         "cannot store mode \"Morning\": RX row 1, column 3 (mac)" + tail},
        {ok,
         {},
         {{"\xed\xa0\x80"}},
         "cannot store mode \"Morning\": RX row 1, column 0 (id)" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Adding and replacing must refuse with the same words. For replacing it also matters that
        // the check comes before the old mode is taken out.
        for (const bool replace : {false, true}) {
            std::string reason;
            const int result =
                replace ? store().replaceXmlModeNode(c.name, Table(c.tx), Table(c.rx), &reason)
                        : store().addXmlModeNode(c.name, Table(c.tx), Table(c.rx), &reason);
            EXPECT_EQ(result, VAXO_MODE_FAILED);
            EXPECT_EQ(reason, c.reason);
        }
    }
    // One comparison after the loop is enough, because a single write by one of the attempts would
    // have changed the file.
    EXPECT_EQ(ReadBytes(path_), before);

    // Only the four stored columns are checked.
    Add(ok, {{"1", "a", "1", "AA", "not stored \x01"}}, {});
}

// ---------------------------------------------------------------------------------------------
// Several processes at once

TEST_F(ModeStoreTest, ProcessesRacingSaveAndDeleteLoseNoUpdate) {
    // A mode that neither process touches: if one of them wrote back a document it had read
    // incompletely, this one would be missing at the end.
    Add("Keep", {{"1"}}, {});
    constexpr int kRounds = 60;
    // The pipe serves as a starting gate. No byte is ever sent: closing the last write end gives
    // both readers end of file at the same moment, so their saves overlap as much as possible.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    // Each runs `work` in its own process once the gate opens; exit status 0 when all went well.
    const auto start = [&](const std::function<bool()>& work) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child has to close its own copy of the write end. While that stays open, its
            // read would never see end of file and it would wait forever.
            close(gate[1]);
            char byte;
            // A read broken off by a signal is tried again. The result 0, end of file, leaves the
            // loop and starts the work.
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // Ends the child here without running the rest of the test or the test runner's own
            // shutdown.
            _exit(work() ? 0 : 1);
        }
        return pid;
    };
    // One overwrites "Saved" again and again; the other adds a mode and deletes it again, so a
    // lost update shows as a deleted mode coming back or an added one missing at its deletion.
    const pid_t saver = start([this] {
        for (int i = 0; i < kRounds; ++i) {
            if (store().replaceXmlModeNode("Saved", Table({{std::to_string(i)}}), Table({})) !=
                VAXO_MODE_OK)
                return false;
        }
        return true;
    });
    const pid_t deleter = start([this] {
        for (int i = 0; i < kRounds; ++i) {
            const std::string name = "Temp " + std::to_string(i);
            // The removal runs only after a successful add. If the other process had saved a
            // document it read before that add, the mode would be gone and the removal would
            // return NOT_FOUND, which ends this worker with a failure.
            if (store().addXmlModeNode(name, Table({}), Table({})) != VAXO_MODE_OK ||
                store().removeXmlModeNode(name) != VAXO_MODE_OK)
                return false;
        }
        return true;
    });
    // A failed fork returns -1, and waiting for pid -1 would wait for whichever child ends first,
    // so both pids are checked before they are used.
    ASSERT_GT(saver, 0);
    ASSERT_GT(deleter, 0);
    close(gate[0]);
    // This is the last open write end, since each child closes its own copy, so closing it opens
    // the gate.
    close(gate[1]);
    for (const pid_t pid : {saver, deleter}) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (pid == saver ? "saver" : "deleter") << " status " << status;
    }
    // The temporary modes have all been deleted, and "Saved" is there once although it was saved
    // 60 times, so no replacement was turned into an extra mode.
    EXPECT_THAT(List(), ElementsAre("Keep", "Saved"));
    MemoryModeTable tx, rx;
    ASSERT_EQ(store().loadXmlModeNode("Saved", tx, rx), VAXO_MODE_OK);
    // With 60 rounds counted from 0 the last value written is "59". An older number would mean
    // that the other process had put back a stale document.
    EXPECT_EQ(tx.rows(), (Rows{{std::to_string(kRounds - 1), "", "", ""}}));
}

TEST_F(ModeStoreTest, ProcessesSavingTheSameNamesStoreEachOnce) {
    // Each process saves every name in turn, round after round: a saver that decided "not
    // stored yet" before another one's save would append a second mode of that name.
    constexpr int kProcesses = 6, kRounds = 8, kNames = 4;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> savers;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Every child closes its copy of the write end. Children forked later inherit it from
            // the parent again, so a single one that kept it would hold all of them at the gate.
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            for (int round = 0; round < kRounds; ++round) {
                for (int n = 0; n < kNames; ++n) {
                    const int result =
                        store().saveXmlModeNode("Mode " + std::to_string(n),
                                                Table({{std::to_string(p), std::to_string(round)}}),
                                                Table({}), VAXO_SAVE_REPLACE);
                    // The first save of a name returns OK and the later ones REPLACED; which
                    // process gets the OK depends on timing, so both are accepted. Another result
                    // ends the child with status 1, which the parent reports.
                    if (result != VAXO_MODE_OK && result != VAXO_MODE_REPLACED) _exit(1);
                }
            }
            _exit(0);
        }
        savers.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (const pid_t pid : savers) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::vector<std::string> names = List();
    // Each replacement moves its mode to the end, so the stored order depends on which process
    // came last. Sorting makes the list comparable while still showing duplicates.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("Mode 0", "Mode 1", "Mode 2", "Mode 3"));
    for (const std::string& name : names) {
        MemoryModeTable tx, rx;
        ASSERT_EQ(store().loadXmlModeNode(name, tx, rx), VAXO_MODE_OK);
        // 6 processes, 8 rounds and 4 names make 192 saves, but each mode may hold just the one
        // row of its last save. Which process wrote it is left open.
        EXPECT_EQ(tx.rowCount(), 1) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Where the file lives

class ModeStorePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as "no value", apart from one set to an empty string, so
            // that TearDown can bring back either state exactly.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                // The environment belongs to the whole process, so tests that run later would
                // otherwise look for their data under the paths set here.
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ModeStorePathTest, FollowsXdgDataHomeElseHome) {
    struct Case {
        const char* xdg;  // null: unset
        std::string expected;
    };
    // Only an absolute XDG_DATA_HOME is used. An empty or relative value is treated like an unset
    // one and leads to ".local/share" under HOME, so the file's place never depends on the working
    // directory.
    const Case cases[] = {
        {"/srv/data", "/srv/data/norvane-matrix/XMLTEST.XML"},
        {nullptr, "/home/op/.local/share/norvane-matrix/XMLTEST.XML"},
        {"", "/home/op/.local/share/norvane-matrix/XMLTEST.XML"},
        {"relative/data", "/home/op/.local/share/norvane-matrix/XMLTEST.XML"},
    };
    setenv("HOME", "/home/op", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg) {
            setenv("XDG_DATA_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(ZD_Xml_Parse::DefaultPath(), c.expected);
        // A store made without a path works out the same default when it is built, so a change to
        // the variables takes effect for the next store.
        EXPECT_EQ(ZD_Xml_Parse().path(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The in-memory table

TEST(ModeStoreMemoryTableTest, InsertsAndSetsOnlyWhereCellsExist) {
    MemoryModeTable table(3);
    table.insertRow(5, "a");  // beyond the end: appended
    table.insertRow(0, "b");
    table.insertRow(1, "c");
    table.setCellText(2, 2, "x");
    table.setCellText(2, 3, "no column");
    table.setCellText(3, 0, "no row");
    table.setCellText(-1, 0, "no row");
    // "a" is alone at first, "b" goes in before it at 0, and "c" at 1 lands between them, giving
    // b, c, a. The "x" therefore belongs to "a". The three writes outside the table change nothing
    // and do not make it grow.
    EXPECT_EQ(table.rows(), (Rows{{"b", "", ""}, {"c", "", ""}, {"a", "", "x"}}));
    EXPECT_EQ(table.cellText(2, 2), "x");
    // Reading outside the table gives an empty text, just like an empty cell, so callers have to
    // use the row count to tell the two apart.
    EXPECT_EQ(table.cellText(2, 3), "");
    EXPECT_EQ(table.cellText(9, 0), "");
    table.addRow({"1", "2", "3", "dropped"});
    table.addRow({"only"});
    // A row always gets the table's own width: the fourth cell is dropped here, and the next row
    // is filled up with empty cells.
    EXPECT_EQ(table.rows()[3], (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(table.rows()[4], (std::vector<std::string>{"only", "", ""}));
}

}  // namespace
