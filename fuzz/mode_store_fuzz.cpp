// Any bytes as the mode file, through every store operation: list, read each listed mode and a
// missing one, remove, add, and read back what was added. Besides crashes it checks what the
// store promises: a listed mode can be read, a removal takes out exactly the first mode of
// that name, and an added mode is listed last and reads back row for row.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "presets/vaxo_mode_store.h"
#include "trace/vaxo_trace.h"

namespace {

namespace fs = std::filesystem;

const char kPrefix[] = "vaxo-mode-fuzz-";
const char kAdded[] = "Fuzz added";
constexpr size_t kMostLoads = 8;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// A folder of this process's own (the store leaves a lock file, temporary files and set-aside
// copies beside the mode file). tmpfs when there is one, so the store's fsyncs cost nothing.
fs::path& Folder() {
    static fs::path folder;
    return folder;
}

void RemoveFolder() {
    std::error_code error;
    fs::remove_all(Folder(), error);
}

// Folders of runs that died (a crash skips the exit handler) are removed by the next run.
void RemoveStaleFolders(const fs::path& base) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), error);
        }
    }
}

void MakeFolder() {
    std::error_code error;
    fs::path base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path(error);
    RemoveStaleFolders(base);
    Folder() = base / (kPrefix + std::to_string(getpid()));
    fs::create_directories(Folder(), error);
    Require(!error);
    std::atexit(RemoveFolder);
}

// Empties the folder and writes the input as the mode file.
std::string WriteModeFile(const uint8_t* data, size_t size) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder(), error)) {
        fs::remove_all(entry.path(), error);
    }
    const std::string path = (Folder() / "XMLTEST.XML").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr);
    Require(std::fwrite(data, 1, size, file) == size);
    Require(std::fclose(file) == 0);
    return path;
}

std::vector<std::string> List(const ZD_Xml_Parse& store) {
    std::vector<std::string> names;
    store.getXmlModeList(names);
    return names;
}

MemoryModeTable Table(const std::vector<std::vector<std::string>>& rows) {
    MemoryModeTable table;
    for (const auto& row : rows) table.addRow(row);
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
        MakeFolder();
        return true;
    }();
    (void)initialised;
    const ZD_Xml_Parse store(WriteModeFile(data, size));

    std::vector<std::string> names = List(store);
    for (size_t i = 0; i < names.size() && i < kMostLoads; ++i) {
        MemoryModeTable tx, rx;
        Require(store.loadXmlModeNode(names[i], tx, rx) == VAXO_MODE_OK);
    }
    {
        MemoryModeTable tx, rx;
        const std::string missing = "\x01not stored";
        if (std::find(names.begin(), names.end(), missing) == names.end())
            Require(store.loadXmlModeNode(missing, tx, rx) != VAXO_MODE_OK);
    }

    if (!names.empty() && store.removeXmlModeNode(names.front()) == VAXO_MODE_OK) {
        names.erase(names.begin());
        Require(List(store) == names);
    } else {
        store.removeXmlModeNode("\x01not stored");
    }

    const MemoryModeTable tx =
        Table({{"1", "Lobby & <Hall>", "3", "001A2B3C4D5E"}, {"2", "Zoë \"B\"", "70000", ""}});
    const MemoryModeTable rx = Table({{"10", "Wall", "2", "00AABBCCDDEE"}});
    if (store.addXmlModeNode(kAdded, tx, rx) == VAXO_MODE_OK) {
        names = List(store);
        Require(!names.empty() && names.back() == kAdded);
        if (std::count(names.begin(), names.end(), kAdded) == 1) {
            MemoryModeTable loadedTx, loadedRx;
            Require(store.loadXmlModeNode(kAdded, loadedTx, loadedRx) == VAXO_MODE_OK);
            Require(loadedTx.rows() == tx.rows() && loadedRx.rows() == rx.rows());
        }
        // An overwrite keeps the count of modes and moves the mode to the end.
        const size_t before = names.size();
        if (!names.empty() && store.replaceXmlModeNode(names.front(), rx, tx) == VAXO_MODE_OK) {
            const std::string replaced = names.front();
            names = List(store);
            Require(names.size() == before && names.back() == replaced);
        }
    }
    return 0;
}
