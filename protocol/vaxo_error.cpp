#include "protocol/vaxo_error.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct LastError {
    int code = VAXO_ERROR_NONE;
    char text[256] = {};
};
thread_local LastError t_lastError;

}  // namespace

int VaxoLastError() {
    return t_lastError.code;
}

// A later set or clear on this thread rewrites the returned buffer.
const char* VaxoLastErrorText() {
    return t_lastError.text;
}

void VaxoSetLastError(int code, const char* format, ...) {
    t_lastError.code = code;
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters plus the terminator.
    std::vsnprintf(t_lastError.text, sizeof t_lastError.text, format, args);
    va_end(args);
}

void VaxoClearLastError() {
    t_lastError = LastError{};
}
