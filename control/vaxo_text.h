// Texts of device records as the lists and the command line show and read them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "protocol/vaxo_address.h"

// The 32-byte name as text: the bytes up to the first zero (all 32 when there is none), each
// invalid UTF-8 sequence replaced by U+FFFD.
std::string VaxoDeviceNameText(const uint8_t name[32]);
// Any bytes as UTF-8 text: each invalid sequence replaced by U+FFFD.
std::string VaxoUtf8Text(const std::string& bytes);
// What a device keeps of the name `text`: its first 32 bytes, less a UTF-8 character that the
// 32nd byte would split (an invalid byte counts as one character).
std::string VaxoDeviceNameKept(const std::string& text);
// A name for the wire: what the device keeps of the text, zero-padded.
void VaxoDeviceNameBytes(const std::string& text, uint8_t out[32]);

// The time now as `strftime` writes it with `format`, in UTC or in local time (documents and
// records name when they were made).
std::string VaxoNowText(const char* format, bool utc);
// The same of the time `when`.
std::string VaxoTimeText(std::time_t when, const char* format, bool utc);

// Decimal text read the way the lists read numbers: leading white space and a sign allowed,
// reading stops at the first non-digit, no digits give 0.
long VaxoReadDecimal(const std::string& text);

// A number as the command line and the CSV import take it: decimal digits only (no sign, no
// space, no prefix; leading zeros allowed), at most `high`. `value`, when given, gets it.
bool VaxoParseDigits(const std::string& text, long high, long* value = nullptr);
