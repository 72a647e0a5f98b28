#include "trace/vaxo_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "trace/vaxo_trace_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// One lock for the sink and its calls, so lines from several threads never interleave and
// a sink is never swapped while it runs.
std::mutex g_traceMutex;

// Standard output can be slow to take text (a console, a pipe read late): the default sink
// leaves the writing to a thread of its own, made at the first line and ended at exit, after
// it has written the rest. Guarded by g_traceMutex.
VaxoTraceWriter* g_stdoutWriter = nullptr;
bool g_stdoutWriterEnded = false;
#ifndef _WIN32
pid_t g_stdoutWriterPid = 0;  // a forked child has the pointer but not the thread
#endif

void WriteStdout(const char* data, size_t size) {
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
}

void EndStdoutWriter() {
    VaxoTraceWriter* writer = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        std::swap(writer, g_stdoutWriter);
        g_stdoutWriterEnded = true;
    }
#ifndef _WIN32
    if (writer && g_stdoutWriterPid != getpid()) return;
#endif
    delete writer;
}

#ifdef _WIN32
// The window has no console of its own: started from a console, it writes its trace there;
// started from the desktop, or with its output sent elsewhere, it keeps what it was given.
void UseParentConsoleIfNoOutput() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) (void)std::freopen("CONOUT$", "w", stdout);
}
#endif

bool UsableStdoutWriter() {
    if (!g_stdoutWriter && !g_stdoutWriterEnded) {
#ifdef _WIN32
        UseParentConsoleIfNoOutput();
#else
        g_stdoutWriterPid = getpid();
#endif
        g_stdoutWriter = new VaxoTraceWriter(WriteStdout);
        std::atexit(EndStdoutWriter);
    }
#ifndef _WIN32
    if (g_stdoutWriterPid != getpid()) return false;
#endif
    return g_stdoutWriter != nullptr;
}

// Called with g_traceMutex held.
void StdoutSink(const char* text, void*) {
    if (UsableStdoutWriter()) {
        g_stdoutWriter->write(text);
    } else {
        WriteStdout(text, std::char_traits<char>::length(text));
    }
}

VaxoTraceSink g_sink = StdoutSink;
void* g_user = nullptr;

}  // namespace

void VaxoSetTraceSink(VaxoTraceSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_sink = sink ? sink : StdoutSink;
    g_user = sink ? user : nullptr;
}

void VaxoTraceDiscard(const char*, void*) {}

void VaxoLog(const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // A silenced trace costs no formatting: busy paths (a scan of thousands of answers, an
    // Update of hundreds of devices) write several lines per message.
    if (g_sink == VaxoTraceDiscard) return;
    char text[384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_sink(text, g_user);
}
