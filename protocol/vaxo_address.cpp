#include "protocol/vaxo_address.h"

#include <cctype>
#include <cstdio>
#include <cstring>

std::string VaxoMacText(const uint8_t mac[6]) {
    // Without a format call: large lists index thousands of records by this text.
    static const char kDigits[] = "0123456789ABCDEF";
    // Two characters a byte, high digit first: 0x0A at index 1 puts '0' in text[2] and 'A' in
    // text[3].
    std::string text(12, '0');
    for (int i = 0; i < 6; ++i) {
        text[2 * i] = kDigits[mac[i] >> 4];
        text[2 * i + 1] = kDigits[mac[i] & 0x0F];
    }
    return text;
}

bool VaxoParseMac(const std::string& text, uint8_t mac[6]) {
    std::string digits;
    char separator = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
            continue;
        }
        // Separators only between pairs, and one kind throughout.
        if ((c != ':' && c != '-') || digits.size() % 2 != 0 || digits.empty() ||
            (separator && c != separator))
            return false;
        separator = c;
    }
    if (digits.size() != 12) return false;
    if (separator && text.size() != 17) return false;
    // Each pair holds two checked hexadecimal digits, so stoul cannot throw here and its value
    // fits a byte.
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(
            std::stoul(digits.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
    return true;
}

std::string VaxoIpText(const uint8_t ip[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

bool VaxoParseIp(const std::string& text, uint8_t out[4]) {
    uint8_t ip[4];
    int part = 0;
    size_t i = 0;
    for (; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        unsigned value = 0;
        size_t digits = 0;
        // Decimal throughout, so 010 reads as 10. Stopping after a fourth digit keeps value at
        // 9999 or less, and the check below then refuses the part.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ip[part] = static_cast<uint8_t>(value);
    }
    if (i != text.size()) return false;
    std::memcpy(out, ip, 4);
    return true;
}
