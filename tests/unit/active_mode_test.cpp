// Which stored mode the lists' routing equals, without sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/vaxo_active_mode.h"
#include "presets/vaxo_mode_store.h"

namespace {

namespace fs = std::filesystem;

// One routing as the two lists hold it. The same type also describes the stored modes, so a test
// can change one copy of Morning() and compare it with another.
struct Routing {
    std::vector<tListRow> tx, rx;
};

// Two cameras on two walls: rows are {id, name, group, mac}.
Routing Morning() {
    return {{{"1", "Cam 1", "1", "001A2B3C4D01"}, {"2", "Cam 2", "2", "001A2B3C4D02"}},
            {{"1", "Wall 1", "1", "001A2B3C4D11"}, {"2", "Wall 2", "2", "001A2B3C4D12"}}};
}

// Turns list rows into the table form the mode store uses. The modes' keys are then made from
// tables and the lists' keys from rows, so an equal result also shows that both forms lead to the
// same key.
MemoryModeTable Table(const std::vector<tListRow>& rows) {
    MemoryModeTable table;
    for (const tListRow& r : rows) table.addRow({r.id, r.name, r.group, r.mac});
    return table;
}

// A mode's place in a vector of these stands for its place in the file, which decides between
// equal modes.
struct StoredMode {
    std::string name;
    Routing routing;
};

// Builds a new index for each question, adding the modes in the order given, and looks up the key
// of the lists. Gives no value when no mode equals them.
std::optional<std::string> Find(const Routing& lists, const std::vector<StoredMode>& modes) {
    VaxoModeIndex index;
    for (const StoredMode& m : modes)
        index.add(m.name, VaxoRoutingKey(Table(m.routing.tx), Table(m.routing.rx)));
    return index.find(VaxoRoutingKey(lists.tx, lists.rx));
}

// Each routing below is Morning() with one change, so a wrong answer points at the one property
// that was compared wrongly.
TEST(ActiveMode, NamesTheFirstStoredModeTheListsEqual) {
    Routing evening = Morning();
    // Both walls are now in group 2. This one is stored as a mode of its own.
    evening.rx[0].group = "2";
    Routing groupDiffers = Morning();
    // Both walls are now in group 1, which equals neither Morning nor Evening.
    groupDiffers.rx[1].group = "1";
    Routing extraInLists = Morning();
    extraInLists.rx.push_back({"3", "Wall 3", "1", "001A2B3C4D13"});
    Routing lessInLists = Morning();
    lessInLists.tx.pop_back();
    Routing reordered = Morning();
    std::swap(reordered.tx[0], reordered.tx[1]);
    std::swap(reordered.rx[0], reordered.rx[1]);
    Routing writtenOtherwise = Morning();
    // Colons and small letters in the MAC and leading zeros in the numbers are only another way to
    // write the same values, so the key must not change.
    writtenOtherwise.tx[0].mac = "00:1a:2b:3c:4d:01";
    writtenOtherwise.rx[1].group = "02";
    writtenOtherwise.rx[1].id = "002";
    Routing nameCase = Morning();
    nameCase.tx[1].name = "cam 2";
    Routing kindSwapped = Morning();
    // Copied before it is removed. The four rows together stay the same, so only a key that tells
    // tx from rx sees the difference.
    kindSwapped.rx.push_back(kindSwapped.tx.back());
    kindSwapped.tx.pop_back();
    Routing twiceListed = Morning();
    // The distinct rows are still those of Morning; only the number of rows differs, so a
    // comparison as sets would wrongly match.
    twiceListed.rx.push_back(twiceListed.rx[0]);

    // Evening comes first so that finding Morning also means passing over a mode that does not
    // match.
    const std::vector<StoredMode> store = {{"Evening", evening}, {"Morning", Morning()}};
    struct Case {
        const char* what;
        Routing lists;
        std::vector<StoredMode> modes;
        std::optional<std::string> active;
    } const cases[] = {
        {"equal", Morning(), store, "Morning"},
        {"one group differs", groupDiffers, store, std::nullopt},
        {"the lists have a device the mode lacks", extraInLists, store, std::nullopt},
        {"the mode has a device the lists lack", lessInLists, store, std::nullopt},
        {"rows in another order", reordered, store, "Morning"},
        {"MAC, group and ID written otherwise", writtenOtherwise, store, "Morning"},
        {"a name differing in case", nameCase, store, std::nullopt},
        {"a row moved to the other kind", kindSwapped, store, std::nullopt},
        {"a device listed twice", twiceListed, store, std::nullopt},
        {"two equal modes: the first in file order",
         Morning(),
         {{"Evening", evening}, {"Weekday", Morning()}, {"Morning", Morning()}},
         "Weekday"},
        {"empty lists equal no mode, not even an empty one",
         Routing{},
         {{"Empty", Routing{}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Find(c.lists, c.modes), c.active);
    }
}

TEST(ActiveMode, DigestsEqualExactlyWhenRoutingsDo) {
    Routing reordered = Morning();
    std::swap(reordered.rx[0], reordered.rx[1]);
    // The order of the rows must not reach the digest.
    EXPECT_EQ(VaxoRoutingKey(Morning().tx, Morning().rx).digest,
              VaxoRoutingKey(reordered.tx, reordered.rx).digest);
    // Cells that join to the same text stay apart.
    const std::vector<tListRow> a = {{"1", "AB", "1", "001A2B3C4D01"}};
    // Joined without a boundary, ID, name and group read 1AB1 in both rows.
    const std::vector<tListRow> b = {{"1", "A", "B1", "001A2B3C4D01"}};
    EXPECT_FALSE(VaxoRoutingKey(a, {}) == VaxoRoutingKey(b, {}));
}

// Gives each test a folder of its own, named after the test, in which modes.xml does not exist
// until the test makes it.
class ActiveModeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("vaxo-active-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left the folder behind, and a mode file in it would
        // spoil the tests that start without one.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string path() const { return (folder_ / "modes.xml").string(); }
    void save(const std::string& name, const Routing& r) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_GE(
            ZD_Xml_Parse(path()).saveXmlModeNode(name, Table(r.tx), Table(r.rx), VAXO_SAVE_REPLACE),
            0);
    }
    fs::path folder_;
};

TEST_F(ActiveModeFile, FollowsTheFileAsItChanges) {
    // One finder is kept through all the changes, while each save and removal goes through another
    // parser object on the same path. The finder therefore has to notice the changes from the file
    // itself.
    VaxoActiveModeFinder finder{ZD_Xml_Parse(path())};
    const Routing lists = Morning();
    // Preset so that the check below shows the text being cleared: a file that does not exist is
    // no error.
    std::string reason = "stale";
    EXPECT_EQ(finder.find(lists.tx, lists.rx, &reason), std::nullopt) << "no file: no modes";
    EXPECT_EQ(reason, "");

    Routing other = Morning();
    // Differs from the lists in one name, so a file with a mode in it still gives no match.
    other.tx[0].name = "Cam One";
    save("Other", other);
    EXPECT_EQ(finder.find(lists.tx, lists.rx), std::nullopt);
    save("Morning", Morning());
    EXPECT_EQ(finder.find(lists.tx, lists.rx), "Morning") << "a save is seen without forget()";
    // Deleting the mode is seen on the next question, and so is a rename made elsewhere.
    ASSERT_EQ(ZD_Xml_Parse(path()).removeXmlModeNode("Morning"), VAXO_MODE_OK);
    // The answer found before must not be kept: only Other is left in the file.
    EXPECT_EQ(finder.find(lists.tx, lists.rx), std::nullopt);
    save("Breakfast", Morning());
    EXPECT_EQ(finder.find(lists.tx, lists.rx), "Breakfast");
}

TEST_F(ActiveModeFile, AnUnreadableFileEqualsNothingAndSaysWhy) {
    // Unlike a missing file, this must leave a reason.
    fs::create_directories(path());  // a folder where the file should be
    VaxoActiveModeFinder finder{ZD_Xml_Parse(path())};
    const Routing lists = Morning();
    std::string reason;
    EXPECT_EQ(finder.find(lists.tx, lists.rx, &reason), std::nullopt);
    EXPECT_NE(reason, "");
    fs::remove_all(path());
    save("Morning", Morning());
    EXPECT_EQ(finder.find(lists.tx, lists.rx, &reason), "Morning");
    // The reason of the earlier failure must not outlive a lookup that worked.
    EXPECT_EQ(reason, "");
}

}  // namespace
