#include "vaxo_mode_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "vaxo_trace.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// ---------------------------------------------------------------------------------------------
// MemoryModeTable

std::string MemoryModeTable::cellText(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columns_) return std::string();
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void MemoryModeTable::insertRow(int row, const std::string& text) {
    const int at = std::clamp(row, 0, rowCount());
    std::vector<std::string> cells(static_cast<size_t>(std::max(columns_, 0)));
    if (!cells.empty()) cells[0] = text;
    rows_.insert(rows_.begin() + at, std::move(cells));
}

void MemoryModeTable::setCellText(int row, int column, const std::string& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columns_) return;
    rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}

void MemoryModeTable::addRow(const std::vector<std::string>& cells) {
    std::vector<std::string> row(static_cast<size_t>(std::max(columns_, 0)));
    std::copy_n(cells.begin(), std::min(cells.size(), row.size()), row.begin());
    rows_.push_back(std::move(row));
}

// ---------------------------------------------------------------------------------------------
// The mode file

namespace {

namespace fs = std::filesystem;

// Comments are kept so a hand-written note survives the store's rewrites; whitespace between
// elements, the declaration and processing instructions are dropped, and the file is written
// back raw.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;

// Attribute names of a row's first four columns; later columns are not stored.
constexpr const char* kColumnAttributes[] = {"id", "name", "chanel", "mac"};
constexpr int kStoredColumns = 4;

std::error_code LastErrno() {
    return std::error_code(errno, std::generic_category());
}

int Fail(std::string* reason, const std::string& text) {
    VaxoLog("%s\n", text.c_str());
    if (reason) *reason = text;
    return VAXO_MODE_FAILED;
}

enum class FileState { kLoaded, kMissing, kUnparsable, kUnreadable };

// Reads and parses the mode file into `doc`. Anything but kLoaded leaves `problem` saying why
// (empty for kMissing).
FileState LoadModeFile(const std::string& path, pugi::xml_document& doc, std::string& problem) {
    FileState state = FileState::kLoaded;
    std::string bytes;
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) {
            state = FileState::kMissing;
        } else {
            problem = "cannot read " + path + ": " + LastErrno().message();
            state = FileState::kUnreadable;
        }
    } else {
        char buffer[16384];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
        const std::error_code error = LastErrno();
        if (std::ferror(file)) {
            problem = "cannot read " + path + ": " + error.message();
            state = FileState::kUnreadable;
        }
        std::fclose(file);
    }
    if (state == FileState::kLoaded) {
        // A byte-order mark or declaration chooses the encoding (a file declared Latin-1 reads
        // as such); UTF-8 otherwise.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
        if (!parsed) {
            problem = path + " is not well-formed XML (" + parsed.description() + " at byte " +
                      std::to_string(parsed.offset) + ")";
            state = FileState::kUnparsable;
        } else if (std::strcmp(doc.document_element().name(), "ROOT") != 0) {
            // Well-formed but someone else's XML: never append modes into it.
            problem = path + " is not a mode file (its root element is <" +
                      doc.document_element().name() + ">, not <ROOT>)";
            state = FileState::kUnparsable;
        }
    }
    if (state != FileState::kLoaded) VaxoLog("XMLTEST faild!!");
    return state;
}

pugi::xml_node FindMode(pugi::xml_node root, const std::string& name) {
    for (pugi::xml_node mode : root.children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (attribute && name == attribute.value()) return mode;
    }
    return pugi::xml_node();
}

void AppendGroup(pugi::xml_node mode, const char* groupName, const ModeTable& table) {
    pugi::xml_node group = mode.append_child(groupName);
    const int columns = std::min(table.columnCount(), kStoredColumns);
    for (int row = 0; row < table.rowCount(); ++row) {
        pugi::xml_node node = group.append_child("NODE");
        for (int column = 0; column < columns; ++column) {
            node.append_attribute(kColumnAttributes[column]) = table.cellText(row, column).c_str();
        }
    }
}

// Every "NODE" becomes one row at the next index, its "id" first (empty when missing) and the
// other cells on that same row, whatever the attribute order. Other children are skipped, so
// a hand-edited group never shifts a cell onto a neighbouring row.
void FillTable(pugi::xml_node group, const char* groupName, ModeTable& table) {
    int row = 0;
    for (pugi::xml_node child : group.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::strcmp(child.name(), "NODE") != 0) {
            VaxoLog("loadXmlModeNode: skipped <%s> in <%s>\n", child.name(), groupName);
            continue;
        }
        table.insertRow(row, child.attribute("id").value());
        for (int column = 1; column < kStoredColumns && column < table.columnCount(); ++column) {
            const pugi::xml_attribute attribute = child.attribute(kColumnAttributes[column]);
            if (attribute) table.setCellText(row, column, attribute.value());
        }
        ++row;
    }
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

// A symbolic link to the mode file is written through, not replaced by a plain file; a link
// whose file does not exist yet (the first save) is followed too.
std::string SaveTarget(const std::string& path) {
    fs::path target = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, error); ++hops) {
        const fs::path link = fs::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.string();
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// A free name beside `target` for a file that does not parse.
std::string BackupName(const std::string& target) {
    const std::string base = target + ".unreadable-" + LocalTimeStamp();
    std::string name = base;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(name, error)); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

#ifdef _WIN32

int CurrentProcessId() {
    return _getpid();
}

int OpenExclusive(const std::string& name) {
    return _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

// Opening for writing (without truncating) tells whether the operator may change the file.
std::error_code CheckWritable(const std::string& target) {
    const int fd = _open(target.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return errno == ENOENT ? std::error_code() : LastErrno();
    _close(fd);
    return std::error_code();
}

std::error_code WriteAndSync(int fd, const std::string& bytes, const std::string&) {
    size_t done = 0;
    while (done < bytes.size()) {
        const unsigned chunk =
            static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n < 0) return LastErrno();
        done += static_cast<size_t>(n);
    }
    if (_commit(fd) != 0) return LastErrno();
    return std::error_code();
}

int CloseFile(int fd) {
    return _close(fd);
}

void RemoveFile(const std::string& name) {
    _unlink(name.c_str());
}

std::error_code RenameFile(const std::string& from, const std::string& to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return std::error_code();
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void SyncFolder(const std::string&) {}

#else

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

int OpenExclusive(const std::string& name) {
    // 0666 lets the umask decide, as for any new file the user creates.
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Opening for writing (without truncating) tells whether the operator may change the file;
// the rename alone would replace a file they made read-only.
std::error_code CheckWritable(const std::string& target) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::error_code() : LastErrno();
    close(fd);
    return std::error_code();
}

std::error_code WriteAndSync(int fd, const std::string& bytes, const std::string& target) {
    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastErrno();
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return LastErrno();
    return std::error_code();
}

int CloseFile(int fd) {
    return close(fd);
}

void RemoveFile(const std::string& name) {
    unlink(name.c_str());
}

std::error_code RenameFile(const std::string& from, const std::string& to, bool) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
    return LastErrno();
}

// Makes the rename itself durable. Best effort: the new file is already in place, and some
// file systems refuse to sync a folder.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

#endif

// Writes `bytes` to a new file beside `target`, flushed to disk; returns its name, or an empty
// name with `error` set (no file left behind).
std::string WriteTempFile(const std::string& target, const std::string& bytes,
                          std::error_code& error) {
    const std::string prefix = target + ".tmp-" + std::to_string(CurrentProcessId()) + "-";
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        name = prefix + std::to_string(attempt);
        fd = OpenExclusive(name);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            error = LastErrno();
            return std::string();
        }
    }
    error = WriteAndSync(fd, bytes, target);
    if (CloseFile(fd) != 0 && !error) error = LastErrno();
    if (error) {
        RemoveFile(name);
        return std::string();
    }
    return name;
}

// Saves `doc` all or nothing: a temporary file beside the target, flushed, then renamed over
// it. With `unparsable` set, the old file is first renamed beside (never overwritten).
int SaveModeFile(const std::string& path, const pugi::xml_document& doc,
                 const std::string* unparsable, std::string* reason) {
    StringWriter writer;
    doc.save(writer, "", kSaveFlags, pugi::encoding_utf8);

    const std::string target = SaveTarget(path);
    const fs::path folder = fs::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return Fail(reason, "cannot create folder " + folder.string() + ": " + error.message());
    }
    if (const std::error_code error = CheckWritable(target)) {
        return Fail(reason, "cannot write " + target + ": " + error.message());
    }
    std::error_code error;
    const std::string temp = WriteTempFile(target, writer.text, error);
    if (temp.empty()) return Fail(reason, "cannot write " + target + ": " + error.message());

    std::string backup;
    if (unparsable) {
        backup = BackupName(target);
        if ((error = RenameFile(target, backup, false))) {
            RemoveFile(temp);
            return Fail(reason,
                        "cannot set aside " + target + " as " + backup + ": " + error.message());
        }
        VaxoLog("%s; kept it as %s\n", unparsable->c_str(), backup.c_str());
    }
    if ((error = RenameFile(temp, target, true))) {
        RemoveFile(temp);
        if (!backup.empty()) RenameFile(backup, target, false);
        return Fail(reason, "cannot write " + target + ": " + error.message());
    }
    SyncFolder(folder.empty() ? std::string(".") : folder.string());
    return VAXO_MODE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZD_Xml_Parse

ZD_Xml_Parse::ZD_Xml_Parse() : path_(DefaultPath()) {}

ZD_Xml_Parse::ZD_Xml_Parse(std::string path) : path_(std::move(path)) {}

ZD_Xml_Parse::~ZD_Xml_Parse() = default;

std::string ZD_Xml_Parse::DefaultPath() {
#ifdef _WIN32
    return "C://Users/Public/XMLTEST.XML";
#else
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) {
            const passwd* user = getpwuid(getuid());
            home = user ? user->pw_dir : nullptr;
        }
        data = std::string(home && home[0] ? home : ".") + "/.local/share";
    }
    return data + "/norvane-matrix/XMLTEST.XML";
#endif
}

int ZD_Xml_Parse::getXmlModeList(std::vector<std::string>& names, std::string* reason) const {
    pugi::xml_document doc;
    std::string problem;
    switch (LoadModeFile(path_, doc, problem)) {
        case FileState::kMissing:
            return VAXO_MODE_OK;
        case FileState::kUnparsable:
        case FileState::kUnreadable:
            return Fail(reason, problem);
        case FileState::kLoaded:
            break;
    }
    for (pugi::xml_node mode : doc.document_element().children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (attribute) names.emplace_back(attribute.value());
    }
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::addXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                                 std::string* reason) const {
    pugi::xml_document doc;
    std::string problem;
    const FileState state = LoadModeFile(path_, doc, problem);
    if (state == FileState::kUnreadable) return Fail(reason, problem);
    if (state != FileState::kLoaded) {
        doc.reset();
        doc.append_child("ROOT").append_attribute("ID") = "12345";
    }
    pugi::xml_node mode = doc.document_element().append_child("MODE");
    mode.append_attribute("NAME") = name.c_str();
    AppendGroup(mode, "TX", tx);
    AppendGroup(mode, "RX", rx);
    return SaveModeFile(path_, doc, state == FileState::kUnparsable ? &problem : nullptr, reason);
}

int ZD_Xml_Parse::removeXmlModeNode(const std::string& name, std::string* reason) const {
    VaxoLog("removeXmlModeNode\n");
    pugi::xml_document doc;
    std::string problem;
    switch (LoadModeFile(path_, doc, problem)) {
        case FileState::kMissing:
            return VAXO_MODE_NOT_FOUND;
        case FileState::kUnparsable:
        case FileState::kUnreadable:
            return Fail(reason, problem + "; nothing was changed");
        case FileState::kLoaded:
            break;
    }
    pugi::xml_node root = doc.document_element();
    const pugi::xml_node mode = FindMode(root, name);
    const bool found = mode;
    if (found) root.remove_child(mode);
    // Rewritten even when nothing was removed, like every other removal.
    const int saved = SaveModeFile(path_, doc, nullptr, reason);
    if (saved != VAXO_MODE_OK) return saved;
    return found ? VAXO_MODE_OK : VAXO_MODE_NOT_FOUND;
}

int ZD_Xml_Parse::loadXmlModeNode(const std::string& name, ModeTable& tx, ModeTable& rx,
                                  std::string* reason) const {
    pugi::xml_document doc;
    std::string problem;
    switch (LoadModeFile(path_, doc, problem)) {
        case FileState::kMissing:
            return VAXO_MODE_NOT_FOUND;
        case FileState::kUnparsable:
        case FileState::kUnreadable:
            return Fail(reason, problem);
        case FileState::kLoaded:
            break;
    }
    const pugi::xml_node mode = FindMode(doc.document_element(), name);
    if (!mode) return VAXO_MODE_NOT_FOUND;
    pugi::xml_node txGroup;
    pugi::xml_node rxGroup;
    for (pugi::xml_node child : mode.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!txGroup && std::strcmp(child.name(), "TX") == 0) {
            txGroup = child;
        } else if (!rxGroup && std::strcmp(child.name(), "RX") == 0) {
            rxGroup = child;
        } else {
            VaxoLog("loadXmlModeNode: skipped <%s> in <MODE>\n", child.name());
        }
    }
    FillTable(txGroup, "TX", tx);
    FillTable(rxGroup, "RX", rx);
    return VAXO_MODE_OK;
}
