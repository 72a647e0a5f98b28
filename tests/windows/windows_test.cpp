// What the Windows build does differently, run under Wine: the adapter list, the mode file's
// replace-on-save, lock and default place, and UTF-8 file names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "common/vaxo_program.h"
#include "control/vaxo_host_adapter.h"
#include "presets/vaxo_mode_store.h"
#include "tests/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// GetAdaptersInfo never lists loopback; what it lists goes through the same choice as on Linux.
TEST(WindowsAdapterList, GetAdaptersInfoFeedsTheChoice) {
    const std::vector<tHostAdapter> adapters = VaxoListHostAdapters();
    std::set<std::string> names;
    for (const tHostAdapter& a : adapters) {
        EXPECT_TRUE(names.insert(a.name).second) << "one entry per adapter: " << a.name;
        EXPECT_NE(a.type, 24) << a.name;
        // The choice needs at least one entry to see a wired adapter as unconnected.
        EXPECT_FALSE(a.ipv4.empty()) << a.name;
        for (const tHostAdapter::Entry& e : a.ipv4) {
            uint8_t ip[4], mask[4], broadcast[4];
            EXPECT_TRUE(VaxoParseHostSpec(e.address + "/32", ip, mask, broadcast, nullptr))
                << a.name << " " << e.address;
        }
    }
    TraceCapture trace;
    const tHostChoice choice = VaxoChooseHostAdapter(adapters);
    // The first Ethernet adapter with an address wins, as the walk on Linux decides.
    const tHostAdapter* expected = nullptr;
    for (const tHostAdapter& a : adapters) {
        if (expected || a.type != 6) continue;
        for (const tHostAdapter::Entry& e : a.ipv4)
            if (e.address != "0.0.0.0" && !expected) expected = &a;
    }
    if (expected) {
        EXPECT_TRUE(choice.accepted) << expected->name;
    }
    std::printf("GetAdaptersInfo listed %zu adapter(s); chosen: %s\n", adapters.size(),
                choice.accepted ? "yes" : "none");
}

// A scratch folder whose name is not ASCII, removed at the end.
class WindowsModeStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               fs::u8path("vaxo-wïn-名前-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "XMLTEST.XML").u8string();
        tx_.addRow({"1", "Ünï 名前", "1", "001A2B100000"});
        rx_.addRow({"1", "Display", "1", "001A2B200000"});
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.insert(entry.path().filename().u8string());
        return names;
    }

    TraceCapture trace_;  // the store's trace lines stay out of the test's output
    fs::path dir_;
    std::string path_;
    MemoryModeTable tx_, rx_;
};

TEST_F(WindowsModeStoreTest, SavesReplaceTheFileUnderAUtf8Name) {
    ZD_Xml_Parse store(path_);
    ASSERT_EQ(store.addXmlModeNode("Ünï 名前", tx_, rx_), 0);
    ASSERT_EQ(store.addXmlModeNode("second", tx_, rx_), 0);
    // The second save replaced the file whole (MoveFileEx over the first): both modes are in
    // it, and no temporary is left beside it.
    EXPECT_THAT(Entries(), ElementsAre("XMLTEST.XML", "XMLTEST.XML.lock"));
    std::vector<std::string> names;
    ASSERT_EQ(store.getXmlModeList(names), 0);
    EXPECT_THAT(names, ElementsAre("Ünï 名前", "second"));
    MemoryModeTable tx, rx;
    ASSERT_EQ(store.loadXmlModeNode("Ünï 名前", tx, rx), 0);
    EXPECT_EQ(tx.rows(), tx_.rows());
    EXPECT_EQ(rx.rows(), rx_.rows());
}

// A second writer waits for the lock the first holds, then saves whole.
TEST_F(WindowsModeStoreTest, ASecondWriterWaitsForTheLock) {
    ZD_Xml_Parse store(path_);
    ASSERT_EQ(store.addXmlModeNode("first", tx_, rx_), 0);
    const HANDLE held =
        CreateFileW(fs::u8path(path_ + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at));

    std::future<int> second =
        std::async(std::launch::async, [&] { return store.addXmlModeNode("second", tx_, rx_); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the save went on while another writer held the lock";
    UnlockFileEx(held, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(held);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);
    std::vector<std::string> names;
    ASSERT_EQ(store.getXmlModeList(names), 0);
    EXPECT_THAT(names, ElementsAre("first", "second"));
}

TEST(WindowsModeStore, DefaultFileIsTheSharedPublicOne) {
    EXPECT_EQ(ZD_Xml_Parse::DefaultPath(), "C://Users/Public/XMLTEST.XML");
    // It is usable as it stands: the folder exists for every user.
    const fs::path file = VaxoPathFromUtf8(ZD_Xml_Parse::DefaultPath());
    ASSERT_TRUE(fs::is_directory(file.parent_path())) << file.parent_path().u8string();
    std::error_code error;
    const bool existed = fs::exists(file, error);
    if (existed) GTEST_SKIP() << "a mode file is already there; it is left alone";
    TraceCapture trace;
    ZD_Xml_Parse store;
    MemoryModeTable tx, rx;
    tx.addRow({"1", "Camera", "1", "001A2B100000"});
    ASSERT_EQ(store.addXmlModeNode("default place", tx, rx), 0);
    EXPECT_TRUE(fs::is_regular_file(file));
    fs::remove(file, error);
    fs::remove(fs::path(file).concat(".lock"), error);
}

// File names given in UTF-8 reach the file system as such.
TEST(WindowsFileNames, Utf8NamesOpenAndReplace) {
    const fs::path dir = fs::temp_directory_path() /
                         fs::u8path("vaxo-ñame-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    const std::string target = (dir / fs::u8path("Ünï 名前.csv")).u8string();
    for (const char* content : {"first", "second"}) {
        std::string temp;
        const int fd = VaxoCreateTemporary(target, temp);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(_write(fd, content, static_cast<unsigned>(std::strlen(content))),
                  static_cast<int>(std::strlen(content)));
        EXPECT_TRUE(VaxoSyncFile(fd));
        _close(fd);
        EXPECT_EQ(VaxoReplaceFile(temp, target), 0);
    }
    const int fd = VaxoOpenForReading(target);
    ASSERT_GE(fd, 0);
    char read[16] = {};
    EXPECT_EQ(_read(fd, read, sizeof read), 6);
    _close(fd);
    EXPECT_STREQ(read, "second");
    std::error_code error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir, error);
}

}  // namespace
