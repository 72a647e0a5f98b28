// The diagnostic trace: one printf-style function with a settable sink.
#pragma once

#if defined(__GNUC__)
#define VAXO_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VAXO_PRINTF_LIKE(fmt, args)
#endif

// Receives every formatted trace text (at most 383 characters, as formatted).
using VaxoTraceSink = void (*)(const char* text, void* user);

// Routes the trace to `sink`; a null sink restores the default (standard output).
void VaxoSetTraceSink(VaxoTraceSink sink, void* user);

// A sink that drops everything.
void VaxoTraceDiscard(const char* text, void* user);

// Formats into a 384-byte buffer and hands the text to the sink.
void VaxoLog(const char* format, ...) VAXO_PRINTF_LIKE(1, 2);
