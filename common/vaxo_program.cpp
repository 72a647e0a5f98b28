/*
 * Gives programs UTF-8 arguments and file names, and puts the terminal, stop and file calls that
 * differ between Windows and POSIX systems behind common functions. Names stay UTF-8 up to the
 * system call, where the Windows half converts them with VaxoPathFromUtf8. VaxoHoldStopRequests
 * sets up the event or signal set that VaxoWaitForStopRequest waits on, so it has to run first.
 * The file calls fit together for replacing a file whole: create a temporary beside it, sync it,
 * then move it into place.
 */
#include "common/vaxo_program.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#else
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace {

#ifdef _WIN32
// With length -1 the size includes the terminating null: "abc" needs 4. A size of 0 means failure
// and 1 an empty text, and both give an empty string. The terminator is written into the buffer
// and then cut off.
std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}
#endif

}  // namespace

VaxoProgramArgs::VaxoProgramArgs(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The strings and their pointer table are one allocation, so a single LocalFree releases them
    // once they are copied.
    if (wide) {
        for (int i = 0; i < count; ++i) texts_.push_back(Utf8(wide[i]));
        LocalFree(wide);
    }
    // Without a console (output to a pipe or file) these do nothing, and the bytes go out as
    // they are: UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
    // The normal route outside Windows, and the fallback there when the wide command line could
    // not be split.
    if (texts_.empty()) texts_.assign(argv, argv + argc);
    // Pointers are taken only once texts_ is complete: a growing vector moves its strings, and
    // short ones keep their characters inside the string object, so earlier pointers would dangle.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

std::filesystem::path VaxoPathFromUtf8(const std::string& name) {
#ifdef _WIN32
    // MultiByteToWideChar treats a length of zero as an error, so an empty name is answered here.
    if (name.empty()) return std::filesystem::path();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    // The length was passed explicitly, so the size counts no terminator and nothing has to be cut
    // off as in Utf8.
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(name);
#endif
}

#ifdef _WIN32

namespace {
HANDLE g_stopEvent = nullptr;

// Windows runs this on a thread of its own, so it only signals the waiting one. Returning TRUE on
// Ctrl+C keeps the default handler from ending the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(g_stopEvent);
    return TRUE;
}
}  // namespace

void VaxoHoldStopRequests() {
    // A manual-reset event, initially unset: a request that arrives before the wait begins stays
    // signalled and is not lost. It must exist before the handler that sets it is registered.
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void VaxoWaitForStopRequest() {
    WaitForSingleObject(g_stopEvent, INFINITE);
}

size_t VaxoStderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both window edges are inclusive: 0 to 79 is 80 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : 0;
}

bool VaxoIsTerminal(int fd) {
    return _isatty(fd) != 0;
}

int VaxoOpenForReading(const std::string& path) {
    // Binary mode keeps the C runtime from translating line ends, so the bytes read are those in
    // the file.
    return _wopen(VaxoPathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int VaxoCreateTemporary(const std::string& path, std::string& temp) {
    // The process id and a counter make the name; _O_EXCL refuses one that is taken.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter rises at every attempt, so a name that is taken is followed by a different
        // one.
        temp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++);
        const int fd =
            _wopen(VaxoPathFromUtf8(temp).c_str(),
                   _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        // Only a taken name is worth another try. Any other error, such as a missing folder,
        // returns -1 at once with errno as _wopen set it.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Windows keeps permissions in ACLs: a new file takes its folder's.
bool VaxoSetFileMode(int, unsigned) {
    return true;
}

bool VaxoSyncFile(int fd) {
    return _commit(fd) == 0;
}

int VaxoReplaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(VaxoPathFromUtf8(from).c_str(), VaxoPathFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    // Only a denied access is told apart; every other failure is reported as EIO.
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

void VaxoRemoveFile(const std::string& path) {
    _wunlink(VaxoPathFromUtf8(path).c_str());
}

#else

namespace {
sigset_t g_stopSignals;
}  // namespace

void VaxoHoldStopRequests() {
    // Block the stop signals before any thread starts, so the threads inherit the mask and
    // this one alone takes them with sigwait. A shell starts background jobs with SIGINT
    // ignored, and an ignored signal never reaches sigwait: take the default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigemptyset(&g_stopSignals);
    sigaddset(&g_stopSignals, SIGINT);
    sigaddset(&g_stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);
}

void VaxoWaitForStopRequest() {
    int received = 0;
    // Blocked signals stay pending, so a stop request that came before this call ends the wait at
    // once.
    sigwait(&g_stopSignals, &received);
}

size_t VaxoStderrColumns() {
    winsize size{};
    // A terminal that does not know its size may report 0 columns, which callers already take as
    // unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

bool VaxoIsTerminal(int fd) {
    return isatty(fd) != 0;
}

int VaxoOpenForReading(const std::string& path) {
    // O_NONBLOCK stays set on the descriptor, so a later read from a FIFO does not wait for data
    // either.
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int VaxoCreateTemporary(const std::string& path, std::string& temp) {
    // mkstemp replaces the six X's in this very string, so `temp` ends up with the real name. The
    // file starts out accessible to its owner only, until VaxoSetFileMode changes that.
    temp = path + ".XXXXXX";
    return mkstemp(temp.data());
}

bool VaxoSetFileMode(int fd, unsigned mode) {
    return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool VaxoSyncFile(int fd) {
    return fsync(fd) == 0;
}

int VaxoReplaceFile(const std::string& from, const std::string& to) {
    // rename swaps the name in one step but cannot cross file systems, which is why the temporary
    // is made beside its target.
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void VaxoRemoveFile(const std::string& path) {
    unlink(path.c_str());
}

#endif
