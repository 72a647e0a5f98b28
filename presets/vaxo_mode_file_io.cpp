/*
 * Implements the file operations behind an all-or-nothing save, with one set of system calls for
 * Windows and one for POSIX behind the same function names. A save takes the FileLock, writes the
 * content through a FileWriter into a temporary file beside the target, syncs it, and only then
 * renames it over the target, so a reader finds either the old bytes or the new ones. The
 * temporary's name carries the pid of its writer, which is how a later save recognises leftovers
 * of a process that has ended. Failures travel as std::error_code taken from errno or
 * GetLastError, so each has to be captured before another call can overwrite it.
 */
#include "presets/vaxo_mode_file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "presets/vaxo_mode_store.h"
#include "trace/vaxo_trace.h"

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

namespace fs = std::filesystem;

namespace vaxofile {

namespace {

std::error_code LastErrno() {
    return std::error_code(errno, std::generic_category());
}

#ifdef _WIN32

std::error_code LastWindowsError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// FileLock keeps its handle as an integer so that the header does not need windows.h; this turns
// it back.
HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

int CurrentProcessId() {
    return _getpid();
}

int OpenExclusive(const std::string& name) {
    return _wopen(PathOf(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

void KeepPermissionsOf(int, const std::string&) {}

std::error_code WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // _write takes an unsigned count and returns an int, so pieces are capped at 1 GiB to keep
        // the result representable. 2.5 GiB goes out as 1, 1 and 0.5 GiB.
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

bool ProcessIsGone(long long pid) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER is the answer for a pid that no process has. Another failure, such
    // as denied access, means that the process may exist, so it counts as alive and its file
    // stays.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // An ended process can still be opened while somebody holds a handle to it, so opening it
    // proves nothing and the exit code has to be asked.
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

#else

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

// O_EXCL makes the call fail with EEXIST when the name is taken, even by a symbolic link;
// WriteTempFile relies on that errno to try its next number.
int OpenExclusive(const std::string& name) {
    // 0666 lets the umask decide, as for any new file the user creates.
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// The replacement keeps the permissions of the file it replaces.
void KeepPermissionsOf(int fd, const std::string& target) {
    struct stat old {};
    // The mask drops the file type bits: 0100640 becomes 0640. fchmod is not subject to the umask,
    // so the bits arrive exactly. With no old file, the mode chosen at creation stands.
    if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
}

std::error_code WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // write may accept fewer bytes than asked, so the loop goes on from what was taken. A
        // signal before the first byte gives EINTR and is simply retried.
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

// Asks the open descriptor, not the path, so the answer describes the file that will be read even
// if the path is replaced meanwhile.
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

bool ProcessIsGone(long long pid) {
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists
    // under another user, so ESRCH alone counts as gone.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

#endif

}  // namespace

fs::path PathOf(const std::string& name) {
    return fs::u8path(name);
}

std::string DefaultModeFolder() {
#ifdef _WIN32
    return "C://Users/Public";
#else
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, since it would make the folder depend on the current
    // directory.
    if (xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // HOME unset or empty falls back to the user database, and if that has no entry either, to
        // the current directory.
        if (!home || !home[0]) {
            const passwd* user = getpwuid(getuid());
            home = user ? user->pw_dir : nullptr;
        }
        data = std::string(home && home[0] ? home : ".") + "/.local/share";
    }
    return data + "/norvane-matrix";
#endif
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // The text takes 15 characters and a terminator. It resolves to one second, so two calls
    // within a second give the same name and the caller must handle the clash.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

#ifdef _WIN32

FileLock::~FileLock() {
    if (handle_ == -1) return;
    OVERLAPPED at{};
    UnlockFileEx(HandleOf(handle_), 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(HandleOf(handle_));
}

std::error_code FileLock::acquire(const std::string& name) {
    // Full sharing lets other processes open the lock file too, so that they queue in LockFileEx
    // instead of failing here.
    const HANDLE handle = CreateFileW(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastWindowsError();
    OVERLAPPED at{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the current holder. The range starts at
    // offset 0 and has the largest length, and the destructor must unlock the same range.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        const std::error_code error = LastWindowsError();
        CloseHandle(handle);
        return error;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return std::error_code();
}

std::error_code CheckWritable(const std::string& target) {
    const int fd = _wopen(PathOf(target).c_str(), _O_WRONLY | _O_BINARY);
    // ENOENT is success because a first save has no target yet.
    if (fd < 0) return errno == ENOENT ? std::error_code() : LastErrno();
    _close(fd);
    return std::error_code();
}

// Folder permissions live in ACLs here; the save itself reports a folder it cannot write.
std::error_code FolderAcceptsFiles(const std::string&) {
    return std::error_code();
}

std::error_code RenameFile(const std::string& from, const std::string& to, bool replace) {
    // Without MOVEFILE_REPLACE_EXISTING an existing destination makes the move fail, which
    // protects a file already stored under that name.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(PathOf(from).c_str(), PathOf(to).c_str(), flags)) return std::error_code();
    return LastWindowsError();
}

void RemoveFile(const std::string& name) {
    _wunlink(PathOf(name).c_str());
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void SyncFolder(const std::string&) {}

#else

FileLock::~FileLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // closing releases the lock
}

std::error_code FileLock::acquire(const std::string& name) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A lock file created by another user may be readable only. flock does not need write access,
    // so a read-only descriptor locks just as well.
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
    handle_ = fd;
    return std::error_code();
}

std::error_code CheckWritable(const std::string& target) {
    // O_NONBLOCK keeps this from hanging on a FIFO that has no reader; the open fails instead.
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::error_code() : LastErrno();
    close(fd);
    return std::error_code();
}

std::error_code FolderAcceptsFiles(const std::string& folder) {
    // Creating an entry in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) == 0) return std::error_code();
    return LastErrno();
}

std::error_code RenameFile(const std::string& from, const std::string& to, bool) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
    return LastErrno();
}

void RemoveFile(const std::string& name) {
    unlink(name.c_str());
}

void SyncFolder(const std::string& folder) {
    // Syncing a file does not cover its name: the entry changed by a rename belongs to the folder,
    // which needs an fsync of its own.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

#endif

void FileWriter::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // Buffered bytes go out first, so the order is kept even when the new piece bypasses the
    // buffer. With 700 KiB held, 500 KiB more would pass 1 MiB: the 700 are written and the 500
    // buffered.
    if (buffer_.size() + size > kPiece) flush();
    if (size > kPiece) {
        if (!error_) error_ = WriteAll(fd_, bytes, size);
        return;
    }
    buffer_.append(bytes, size);
}

std::error_code FileWriter::finish() {
    flush();
    return error_;
}

void FileWriter::flush() {
    if (!error_ && !buffer_.empty()) error_ = WriteAll(fd_, buffer_.data(), buffer_.size());
    // Cleared after a failure too, so that a caller who keeps writing does not pile up memory.
    buffer_.clear();
}

std::string WriteTempFile(const std::string& target, const Content& content,
                          std::error_code& error) {
    const std::string prefix = target + ".tmp-" + std::to_string(CurrentProcessId()) + "-";
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        name = prefix + std::to_string(attempt);
        fd = OpenExclusive(name);
        // Only a taken name is worth another try. Numbers 0 to 100 are tried; any other error, or
        // a clash at 100, ends the save.
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            error = LastErrno();
            return std::string();
        }
    }
    // Done before the content is written, so the new bytes are not exposed under wider permissions
    // than the old file had.
    KeepPermissionsOf(fd, target);
    FileWriter writer(fd);
    content(writer);
    error = writer.finish();
    if (!error) error = SyncFile(fd);
    // The file is closed whatever happened before, and a close error counts only if there is no
    // earlier one to report.
    if (CloseFile(fd) != 0 && !error) error = LastErrno();
    if (error) {
        RemoveFile(name);
        return std::string();
    }
    return name;
}

void RemoveStaleTemporaries(const std::string& target) {
    const fs::path targetPath = PathOf(target);
    const std::string prefix = targetPath.filename().u8string() + ".tmp-";
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : ".";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        // For target "a.xml" the prefix is "a.xml.tmp-", and "a.xml.tmp-4711-0" passes with pid
        // 4711 and number 0. A name that does not fit this pattern exactly is left alone.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The pid must be a plain positive number: kill(0) or kill(-1) would ask about whole
        // groups of processes.
        const char* digits = name.c_str() + prefix.size();
        char* rest = nullptr;
        // strtoll reports overflow only through errno, so an old value has to be cleared first.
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

// Bytes are appended, so pass an empty string. For something other than a regular file the result
// is no error and no bytes: callers must look at `type` as well.
std::error_code ReadWholeFile(const std::string& path, std::string& bytes, fs::file_type& type) {
    errno = 0;
    const int fd = OpenForReading(path);
    if (fd < 0) return LastErrno();
    std::error_code error;
    type = TypeOfOpenFile(fd);
    if (type == fs::file_type::regular) {
        // Sized once: a file of megabytes would otherwise be copied at every doubling.
        std::error_code sizeError;
        // The size is only a hint for the reservation. The loop reads until end of file, so a file
        // that changes length meanwhile, or whose size is unavailable, is still read to its end.
        const auto size = fs::file_size(PathOf(path), sizeError);
        if (!sizeError) bytes.reserve(static_cast<size_t>(size));
        char buffer[16384];
        long n;
        while ((n = ReadSome(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (n < 0) error = LastErrno();
    }
    CloseFile(fd);
    return error;
}

}  // namespace vaxofile

// The platform's allocator setting, kept here with the rest of what differs between platforms.
void VaxoKeepParseMemory() {
#ifdef __GLIBC__
    // A file's bytes and its parsed nodes (up to glibc's 32 MiB ceiling for this setting) come
    // from the heap rather than from mappings returned at each free, and freed heap is kept
    // up to 256 MiB.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Setting either threshold also turns off glibc's own adjustment of them, so both figures stay
    // fixed for the whole process.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}
