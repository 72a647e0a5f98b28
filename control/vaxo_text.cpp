/*
 * Converts device names between raw bytes and text, and reads numbers and formats times.
 * ValidSequence settles where a UTF-8 character ends for both name directions: VaxoUtf8Text
 * replaces what it rejects, and VaxoDeviceNameKept uses it to cut between characters. Of the
 * number readers, the lenient one saturates on overflow, while the strict one refuses the text.
 */
#include "control/vaxo_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes), or 0 when it is not valid.
size_t ValidSequence(const uint8_t* p, size_t n) {
    // Read before `n` is looked at, so callers must pass at least one byte.
    const uint8_t b = p[0];
    size_t length;
    uint32_t min;
    uint32_t code;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    if (length > n) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 where two-byte codes start.
    // Surrogates are refused too.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string VaxoDeviceNameText(const uint8_t name[32]) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(name, 0, 32));
    const size_t n = end ? static_cast<size_t>(end - name) : 32;
    return VaxoUtf8Text(std::string(reinterpret_cast<const char*>(name), n));
}

std::string VaxoUtf8Text(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    std::string text;
    text.reserve(n);
    for (size_t i = 0; i < n;) {
        const size_t length = ValidSequence(p + i, n - i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Skips one byte only, as the next may start a character: E2 82 41 gives two U+FFFD,
            // then A.
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

std::string VaxoDeviceNameKept(const std::string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t kept = 0;
    while (kept < n) {
        // The minimum of 1 keeps the loop moving past an invalid byte. After 31 ASCII bytes a
        // two-byte character would reach 33, so 31 are kept.
        const size_t length = std::max<size_t>(ValidSequence(p + kept, n - kept), 1);
        if (kept + length > 32) break;
        kept += length;
    }
    return text.substr(0, kept);
}

void VaxoDeviceNameBytes(const std::string& text, uint8_t out[32]) {
    const std::string kept = VaxoDeviceNameKept(text);
    std::memset(out, 0, 32);
    // At most 32 bytes are kept, so this fits; a full 32 leave no terminating zero.
    std::memcpy(out, kept.data(), kept.size());
}

long VaxoReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, as signed overflow is undefined.
        if (value > (LONG_MAX - digit) / 10)
            return negative ? LONG_MIN : LONG_MAX;  // as strtol saturates
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool VaxoParseDigits(const std::string& text, long high, long* value) {
    if (text.empty()) return false;
    long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // With `high` 255, 25 followed by 6 fails as 250 > 249, while 5 passes.
        if (v > high / 10 || v * 10 > high - digit) return false;  // checked before: no overflow
        v = v * 10 + digit;
    }
    if (value) *value = v;
    return true;
}

std::string VaxoNowText(const char* format, bool utc) {
    return VaxoTimeText(std::time(nullptr), format, utc);
}

std::string VaxoTimeText(std::time_t when, const char* format, bool utc) {
    std::tm parts{};
    if (utc)
        gmtime_r(&when, &parts);
    else
        localtime_r(&when, &parts);
    char text[64];
    // strftime returns 0 when the text and its zero exceed the buffer, whose contents are then
    // unspecified.
    return std::strftime(text, sizeof text, format, &parts) ? text : "";
}
