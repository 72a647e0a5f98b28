#include "vaxo_mode_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "vaxo_text_check.h"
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
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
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

// Mode file names are UTF-8 text; a plain string in a path would be read in the ANSI code page
// on Windows.
fs::path PathOf(const std::string& name) {
    return fs::u8path(name);
}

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

// A mode's "TX" and "RX" groups into the two tables; other children are skipped with a trace.
void FillMode(pugi::xml_node mode, ModeTable& tx, ModeTable& rx) {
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
}

// A symbolic link to the mode file is written through, not replaced by a plain file. A link
// whose file is missing is refused: following it would create the file, and its folders,
// wherever it points. True with the file to write in `target`; false with `problem` saying why.
bool SaveTarget(const std::string& path, std::string& target, std::string& problem) {
    fs::path at = PathOf(path);
    std::error_code error;
    int hops = 0;
    for (; hops < 40 && fs::is_symlink(at, error); ++hops) {
        const fs::path link = fs::read_symlink(at, error);
        if (error) break;
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    target = at.u8string();
    if (hops == 0) return true;
    const fs::file_status status = fs::symlink_status(at, error);
    if (fs::is_symlink(status)) {
        problem = path + " is a symbolic link that cannot be followed to a file";
        return false;
    }
    if (status.type() == fs::file_type::not_found) {
        problem = path + " is a symbolic link to " + target + ", which does not exist";
        return false;
    }
    return true;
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
    for (int n = 2; fs::exists(fs::symlink_status(PathOf(name), error)); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// Holds an exclusive advisory lock on a lock file while it lives. Lock files are created when
// missing and never deleted: deleting one would let two writers lock different files.
class FileLock {
  public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // Waits until this process holds the lock.
    std::error_code acquire(const std::string& name);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

#ifdef _WIN32

int CurrentProcessId() {
    return _getpid();
}

int OpenExclusive(const std::string& name) {
    return _wopen(PathOf(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// Opening for writing (without truncating) tells whether the operator may change the file.
std::error_code CheckWritable(const std::string& target) {
    const int fd = _wopen(PathOf(target).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return errno == ENOENT ? std::error_code() : LastErrno();
    _close(fd);
    return std::error_code();
}

void KeepPermissionsOf(int, const std::string&) {}

std::error_code WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        const int n = _write(fd, data + done, chunk);
        if (n < 0) return LastErrno();
        done += static_cast<size_t>(n);
    }
    return std::error_code();
}

std::error_code SyncFile(int fd) {
    return _commit(fd) != 0 ? LastErrno() : std::error_code();
}

int CloseFile(int fd) {
    return _close(fd);
}

void RemoveFile(const std::string& name) {
    _wunlink(PathOf(name).c_str());
}

std::error_code RenameFile(const std::string& from, const std::string& to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(PathOf(from).c_str(), PathOf(to).c_str(), flags)) return std::error_code();
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void SyncFolder(const std::string&) {}

int OpenForReading(const std::string& path) {
    return _wopen(PathOf(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long ReadSome(int fd, char* buffer, size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

fs::file_type TypeOfOpenFile(int fd) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return fs::file_type::unknown;
    switch (info.st_mode & _S_IFMT) {
        case _S_IFREG:
            return fs::file_type::regular;
        case _S_IFDIR:
            return fs::file_type::directory;
        case _S_IFCHR:
            return fs::file_type::character;
        case _S_IFIFO:
            return fs::file_type::fifo;
        default:
            return fs::file_type::unknown;
    }
}

FileLock::~FileLock() {
    if (!handle_) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
}

std::error_code FileLock::acquire(const std::string& name) {
    const HANDLE handle = CreateFileW(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    OVERLAPPED at{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
        CloseHandle(handle);
        return error;
    }
    handle_ = handle;
    return std::error_code();
}

bool ProcessIsGone(long long pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

// Folder permissions live in ACLs here; the save itself reports a folder it cannot write.
std::error_code FolderAcceptsFiles(const std::string&) {
    return std::error_code();
}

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

// The replacement keeps the permissions of the file it replaces.
void KeepPermissionsOf(int fd, const std::string& target) {
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
}

std::error_code WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastErrno();
        }
        done += static_cast<size_t>(n);
    }
    return std::error_code();
}

std::error_code SyncFile(int fd) {
    return fsync(fd) != 0 ? LastErrno() : std::error_code();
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

// O_NONBLOCK: opening a FIFO or a device must never wait; the caller then refuses it.
int OpenForReading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

long ReadSome(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

fs::file_type TypeOfOpenFile(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return fs::file_type::unknown;
    if (S_ISREG(info.st_mode)) return fs::file_type::regular;
    if (S_ISDIR(info.st_mode)) return fs::file_type::directory;
    if (S_ISFIFO(info.st_mode)) return fs::file_type::fifo;
    if (S_ISCHR(info.st_mode)) return fs::file_type::character;
    if (S_ISBLK(info.st_mode)) return fs::file_type::block;
    if (S_ISSOCK(info.st_mode)) return fs::file_type::socket;
    return fs::file_type::unknown;
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

std::error_code FileLock::acquire(const std::string& name) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastErrno();
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const std::error_code error = LastErrno();
        close(fd);
        return error;
    }
    fd_ = fd;
    return std::error_code();
}

bool ProcessIsGone(long long pid) {
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A new file (the temporary, the lock) must be creatable in the folder.
std::error_code FolderAcceptsFiles(const std::string& folder) {
    if (access(folder.c_str(), W_OK | X_OK) == 0) return std::error_code();
    return LastErrno();
}

#endif

// Streams what the document serialises into the file in pieces: a file of megabytes never
// stands in memory a second time. The first failed write is kept and ends the writing.
class FileWriter : public pugi::xml_writer {
  public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kPiece); }
    void write(const void* data, size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        if (buffer_.size() + size > kPiece) flush();
        if (size > kPiece) {
            if (!error_) error_ = WriteAll(fd_, bytes, size);
            return;
        }
        buffer_.append(bytes, size);
    }
    std::error_code finish() {
        flush();
        return error_;
    }

  private:
    static constexpr size_t kPiece = 1024 * 1024;
    void flush() {
        if (!error_ && !buffer_.empty()) error_ = WriteAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    int fd_;
    std::string buffer_;
    std::error_code error_;
};

// What goes into a saved file, handed the writer to put it through.
using Content = std::function<void(pugi::xml_writer&)>;

// Writes `content` to a new file beside `target`, flushed to disk; returns its name, or an
// empty name with `error` set (no file left behind).
std::string WriteTempFile(const std::string& target, const Content& content,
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
    KeepPermissionsOf(fd, target);
    FileWriter writer(fd);
    content(writer);
    error = writer.finish();
    if (!error) error = SyncFile(fd);
    if (CloseFile(fd) != 0 && !error) error = LastErrno();
    if (error) {
        RemoveFile(name);
        return std::string();
    }
    return name;
}

// Saves `content` all or nothing over `target` (whose folder exists): a temporary file beside
// it, flushed, then renamed over it. With `unparsable` set, the old file is first renamed
// beside (never overwritten), and `setAside` (when given) gets its new name.
int SaveFile(const std::string& target, const Content& content, const std::string* unparsable,
             std::string* reason, std::string* setAside) {
    if (const std::error_code error = CheckWritable(target)) {
        return Fail(reason, "cannot write " + target + ": " + error.message());
    }
    std::error_code error;
    const std::string temp = WriteTempFile(target, content, error);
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
    const fs::path folder = PathOf(target).parent_path();
    SyncFolder(folder.empty() ? std::string(".") : folder.u8string());
    if (setAside && !backup.empty()) *setAside = backup;
    return VAXO_MODE_OK;
}

// What a path that exists but is not a regular file is, for the reason; null for a regular file.
const char* KindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::regular:
            return nullptr;
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::fifo:
            return "a named pipe";
        case fs::file_type::character:
        case fs::file_type::block:
            return "a device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "a special file";
    }
}

std::string NotARegularFile(const std::string& path, const char* kind) {
    return path + " is " + kind + ", not a regular file";
}

enum class FileState { kLoaded, kMissing, kMalformed, kForeign, kUnreadable };

bool Unparsable(FileState state) {
    return state == FileState::kMalformed || state == FileState::kForeign;
}

// Reads the whole mode file. Anything but a regular file is refused without waiting on it.
FileState ReadModeFile(const std::string& path, std::string& bytes, std::string& problem) {
    errno = 0;
    const int fd = OpenForReading(path);
    if (fd < 0) {
        if (errno == ENOENT) return FileState::kMissing;
        problem = "cannot read " + path + ": " + LastErrno().message();
        return FileState::kUnreadable;
    }
    FileState state = FileState::kLoaded;
    if (const char* kind = KindOf(TypeOfOpenFile(fd))) {
        problem = NotARegularFile(path, kind);
        state = FileState::kUnreadable;
    } else {
        // Sized once: a file of megabytes would otherwise be copied at every doubling.
        std::error_code sizeError;
        const auto size = fs::file_size(PathOf(path), sizeError);
        if (!sizeError) bytes.reserve(static_cast<size_t>(size));
        char buffer[16384];
        long n;
        while ((n = ReadSome(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (n < 0) {
            problem = "cannot read " + path + ": " + LastErrno().message();
            state = FileState::kUnreadable;
        }
    }
    CloseFile(fd);
    return state;
}

// Reads and parses the mode file into `doc`. Anything but kLoaded leaves `problem` saying why
// (empty for kMissing).
FileState LoadModeFile(const std::string& path, pugi::xml_document& doc, std::string& problem) {
    std::string bytes;
    FileState state = ReadModeFile(path, bytes, problem);
    if (state == FileState::kLoaded) {
        // A byte-order mark or declaration chooses the encoding (a file declared Latin-1 reads
        // as such); UTF-8 otherwise.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
        if (!parsed) {
            problem = path + " is not well-formed XML (" + parsed.description() + " at byte " +
                      std::to_string(parsed.offset) + ")";
            state = FileState::kMalformed;
        } else if (std::strcmp(doc.document_element().name(), "ROOT") != 0) {
            // Well-formed but someone else's XML: never append modes into it.
            problem = path + " is not a mode file (its root element is <" +
                      doc.document_element().name() + ">, not <ROOT>)";
            state = FileState::kForeign;
        }
    }
    if (state != FileState::kLoaded) VaxoLog("XMLTEST faild!!");
    return state;
}

// Removes the temporary files that saves killed half-way left beside `target`
// ("<name>.tmp-<pid>-<n>") once their process is gone. Called under the lock, so no live
// save of a well-behaved writer is touched.
void RemoveStaleTemporaries(const std::string& target) {
    const fs::path targetPath = PathOf(target);
    const std::string prefix = targetPath.filename().u8string() + ".tmp-";
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : ".";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The pid must be a plain positive number: kill(0) or kill(-1) would ask about whole
        // groups of processes.
        const char* digits = name.c_str() + prefix.size();
        char* rest = nullptr;
        errno = 0;
        const long long pid = std::strtoll(digits, &rest, 10);
        if (rest == digits || *digits < '0' || *digits > '9' || errno != 0 || pid <= 0 ||
            pid > 0x7FFFFFFF || *rest != '-' || rest[1] == '\0' ||
            std::strspn(rest + 1, "0123456789") != std::strlen(rest + 1))
            continue;
        if (!ProcessIsGone(pid)) continue;
        RemoveFile(it->path().u8string());
        VaxoLog("removed %s, left by a save that was stopped\n", it->path().u8string().c_str());
    }
}

// The one read-modify-write of the mode file, shared by every change: under the lock, parse,
// let `edit` change the document and save once. With `create`, a missing file or one that
// does not parse starts a new document (the latter kept aside by the save); without it they
// end the change with VAXO_MODE_NOT_FOUND or VAXO_MODE_FAILED and nothing is written, as
// when `edit` refuses the change (VAXO_MODE_TAKEN, VAXO_MODE_EMPTY_REFUSED).
// Returns what `edit` returned, or the failure.
int ModifyModeFile(const std::string& path, bool create,
                   const std::function<int(pugi::xml_node root)>& edit, std::string* reason,
                   std::string* setAside = nullptr) {
    const std::string unchanged = create ? "" : "; nothing was changed";
    std::string target, link;
    if (!SaveTarget(path, target, link))
        return Fail(reason, link + (create ? "; nothing was created" : unchanged));
    // Before anything is created beside it: never a lock file next to a device.
    std::error_code error;
    const fs::file_status status = fs::status(PathOf(target), error);
    if (const char* kind = fs::exists(status) ? KindOf(status.type()) : nullptr)
        return Fail(reason, NotARegularFile(path, kind) + unchanged);

    const fs::path folder = PathOf(target).parent_path();
    if (create && !folder.empty()) {
        fs::create_directories(folder, error);
        if (error)
            return Fail(reason,
                        "cannot create folder " + folder.u8string() + ": " + error.message());
    }
    FileLock lock;
    if (const std::error_code locking = lock.acquire(target + ".lock")) {
        // Nothing to remove from a file that is not there (its folder may be missing too).
        if (!create && !fs::exists(fs::symlink_status(PathOf(path), error)))
            return VAXO_MODE_NOT_FOUND;
        return Fail(reason, "cannot lock " + target + ".lock: " + locking.message() + unchanged);
    }
    RemoveStaleTemporaries(target);

    pugi::xml_document doc;
    std::string problem;
    const FileState state = LoadModeFile(path, doc, problem);
    if (state == FileState::kUnreadable) return Fail(reason, problem + unchanged);
    if (state != FileState::kLoaded) {
        if (!create) {
            if (state == FileState::kMissing) return VAXO_MODE_NOT_FOUND;
            return Fail(reason, problem + unchanged);
        }
        doc.reset();
        doc.append_child("ROOT").append_attribute("ID") = "12345";
    }
    const int result = edit(doc.document_element());
    if (result == VAXO_MODE_TAKEN || result == VAXO_MODE_EMPTY_REFUSED) return result;
    const auto content = [&doc](pugi::xml_writer& writer) {
        doc.save(writer, "", kSaveFlags, pugi::encoding_utf8);
    };
    const int saved =
        SaveFile(target, content, Unparsable(state) ? &problem : nullptr, reason, setAside);
    return saved == VAXO_MODE_OK ? result : saved;
}

// Refuses a mode the file could not hold as it is: every stored text must be storable.
bool CheckStorable(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                   std::string* reason) {
    const char* const why = " holds invalid UTF-8 or a control character; nothing was written";
    if (!VaxoIsStorableText(name)) {
        Fail(reason, "cannot store the mode: its name" + std::string(why));
        return false;
    }
    for (const auto& [list, table] : {std::pair<const char*, const ModeTable*>{"TX", &tx},
                                      std::pair<const char*, const ModeTable*>{"RX", &rx}}) {
        const int columns = std::min(table->columnCount(), kStoredColumns);
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < columns; ++column) {
                if (VaxoIsStorableText(table->cellText(row, column))) continue;
                Fail(reason, "cannot store mode \"" + name + "\": " + list + " row " +
                                 std::to_string(row + 1) + ", column " + std::to_string(column) +
                                 " (" + kColumnAttributes[column] + ")" + why);
                return false;
            }
        }
    }
    return true;
}

void AppendMode(pugi::xml_node root, const std::string& name, const ModeTable& tx,
                const ModeTable& rx) {
    pugi::xml_node mode = root.append_child("MODE");
    mode.append_attribute("NAME") = name.c_str();
    AppendGroup(mode, "TX", tx);
    AppendGroup(mode, "RX", rx);
}

// Removes the first mode of that name; false when there is none.
bool RemoveMode(pugi::xml_node root, const std::string& name) {
    const pugi::xml_node mode = FindMode(root, name);
    return mode && root.remove_child(mode);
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

namespace {
// Loads the mode file for a method that only reads it. False when there is nothing to read:
// `result` keeps what the method returns for a missing file, or becomes the failure of an
// unusable one.
bool LoadForReading(const std::string& path, pugi::xml_document& doc, std::string* reason,
                    int* result) {
    std::string problem;
    switch (LoadModeFile(path, doc, problem)) {
        case FileState::kLoaded:
            return true;
        case FileState::kMissing:
            return false;
        case FileState::kMalformed:
        case FileState::kForeign:
        case FileState::kUnreadable:
            break;
    }
    *result = Fail(reason, problem);
    return false;
}
}  // namespace

int ZD_Xml_Parse::getXmlModeList(std::vector<std::string>& names, std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_OK;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    for (pugi::xml_node mode : doc.document_element().children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (attribute) names.emplace_back(attribute.value());
    }
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::addXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                                 std::string* reason, std::string* setAside) const {
    if (!CheckStorable(name, tx, rx, reason)) return VAXO_MODE_FAILED;
    return ModifyModeFile(
        path_, true,
        [&](pugi::xml_node root) {
            AppendMode(root, name, tx, rx);
            return VAXO_MODE_OK;
        },
        reason, setAside);
}

int ZD_Xml_Parse::replaceXmlModeNode(const std::string& name, const ModeTable& tx,
                                     const ModeTable& rx, std::string* reason,
                                     std::string* setAside) const {
    const int result = saveXmlModeNode(name, tx, rx, VAXO_SAVE_REPLACE, reason, setAside);
    return result == VAXO_MODE_REPLACED ? VAXO_MODE_OK : result;
}

int ZD_Xml_Parse::saveXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                                  unsigned flags, std::string* reason,
                                  std::string* setAside) const {
    if (!CheckStorable(name, tx, rx, reason)) return VAXO_MODE_FAILED;
    const bool empty = tx.rowCount() == 0 && rx.rowCount() == 0;
    return ModifyModeFile(
        path_, true,
        [&](pugi::xml_node root) {
            const pugi::xml_node stored = FindMode(root, name);
            const bool present = !stored.empty();
            if (present) {
                if (flags & VAXO_SAVE_REFUSE_IF_PRESENT) return VAXO_MODE_TAKEN;
                if (empty && (flags & VAXO_SAVE_REFUSE_EMPTY_OVER_STORED))
                    return VAXO_MODE_EMPTY_REFUSED;
                root.remove_child(stored);
            }
            AppendMode(root, name, tx, rx);
            return present ? VAXO_MODE_REPLACED : VAXO_MODE_OK;
        },
        reason, setAside);
}

int ZD_Xml_Parse::removeXmlModeNode(const std::string& name, std::string* reason) const {
    VaxoLog("removeXmlModeNode\n");
    // Rewritten even when nothing was removed, like every other removal.
    return ModifyModeFile(
        path_, false,
        [&](pugi::xml_node root) {
            return RemoveMode(root, name) ? VAXO_MODE_OK : VAXO_MODE_NOT_FOUND;
        },
        reason);
}

int ZD_Xml_Parse::loadXmlModeNode(const std::string& name, ModeTable& tx, ModeTable& rx,
                                  std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_NOT_FOUND;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    const pugi::xml_node mode = FindMode(doc.document_element(), name);
    if (!mode) return VAXO_MODE_NOT_FOUND;
    FillMode(mode, tx, rx);
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::forEachXmlMode(const ModeVisitor& visit, std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_OK;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    for (pugi::xml_node mode : doc.document_element().children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (!attribute) continue;
        MemoryModeTable tx, rx;
        FillMode(mode, tx, rx);
        visit(attribute.value(), tx, rx);
    }
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::checkWritable(std::string* reason) const {
    std::string target, problem;
    if (!SaveTarget(path_, target, problem)) return Fail(reason, problem);
    pugi::xml_document doc;
    switch (LoadModeFile(path_, doc, problem)) {
        case FileState::kUnreadable:
        case FileState::kForeign:
            return Fail(reason, problem);
        case FileState::kMissing: {
            // The first save creates the file, and the folders up to the nearest one that
            // exists (a folder: the file was merely missing), which must take new entries.
            const fs::path folder = PathOf(target).parent_path();
            fs::path existing = folder;
            std::error_code error;
            while (!existing.empty() && !fs::exists(fs::status(existing, error)))
                existing = existing.parent_path();
            const std::string what = existing == folder
                                         ? "cannot write " + target
                                         : "cannot create folder " + folder.u8string();
            if ((error = FolderAcceptsFiles(existing.empty() ? "." : existing.u8string())))
                return Fail(reason, what + ": " + error.message());
            return VAXO_MODE_OK;
        }
        case FileState::kMalformed:  // a save keeps it aside and starts a new file
        case FileState::kLoaded:
            break;
    }
    if (const std::error_code error = CheckWritable(target))
        return Fail(reason, "cannot write " + target + ": " + error.message());
    const fs::path folder = PathOf(target).parent_path();
    if (const std::error_code error =
            FolderAcceptsFiles(folder.empty() ? std::string(".") : folder.u8string()))
        return Fail(reason, "cannot write " + target + ": " + error.message());
    return VAXO_MODE_OK;
}

int VaxoSaveFileWhole(const std::string& path, const std::string& bytes, std::string* reason) {
    const auto content = [&bytes](pugi::xml_writer& writer) {
        writer.write(bytes.data(), bytes.size());
    };
    std::string target, problem;
    if (!SaveTarget(path, target, problem)) return Fail(reason, problem + "; nothing was created");
    return SaveFile(target, content, nullptr, reason, nullptr);
}

void VaxoKeepParseMemory() {
#ifdef __GLIBC__
    // A file's bytes and its parsed nodes (up to glibc's 32 MiB ceiling for this setting) come
    // from the heap rather than from mappings returned at each free, and freed heap is kept
    // up to 256 MiB.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}
