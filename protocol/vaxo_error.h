// Why the last operation of the calling thread failed, for the people who use the tools: a
// code and a sentence, kept per thread like errno. Results stay 0 / -1; this only explains.
#pragma once

enum : int {
    VAXO_ERROR_NONE = 0,
    VAXO_ERROR_NO_ANSWER = 1,     // nothing (or nothing whole) arrived within the wait
    VAXO_ERROR_DEVICE = 2,        // the device answered with its error code
    VAXO_ERROR_BAD_HEADER = 3,    // an answer whose header check failed
    VAXO_ERROR_OTHER_CODES = 4,   // only answers to other requests kept arriving
    VAXO_ERROR_SEND = 5,          // the request could not be sent
    VAXO_ERROR_NO_MEMORY = 6,     // no memory for the request or for a block read
    VAXO_ERROR_SHORT_ANSWER = 7,  // the answer lacked what the command reads (bytes, entries)
    VAXO_ERROR_REFUSED = 8,       // the answer's status byte said no
    VAXO_ERROR_CONFLICT = 9,      // two senders answer as that MAC: nothing was sent to it
    VAXO_ERROR_NOT_FOUND = 10,    // no device answered a discovery as that MAC
};

// The calling thread's last failure; VAXO_ERROR_NONE and "" when nothing has failed yet.
// A success does not clear it: read it right after a call that failed.
int VaxoLastError();
const char* VaxoLastErrorText();
// Records a failure for the calling thread (printf-style text).
void VaxoSetLastError(int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void VaxoClearLastError();
