#include "vaxo_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void StdoutSink(const char* text, void*) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// One lock for the sink and its calls, so lines from several threads never interleave and
// a sink is never swapped while it runs.
std::mutex g_traceMutex;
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
