// Small helpers for writing wire bytes in tests as hex text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "74 00 0D" -> {0x74, 0x00, 0x0D}; spaces are optional.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // The first digit moves up four bits when the second arrives: "74" gives 7, then 7 * 16 +
        // 4 = 0x74.
        value = value * 16 + static_cast<unsigned>(v);
        // Skipped characters don't reset the count, so "7 4" is also 0x74; a single digit left at
        // the end is dropped.
        if (++nibbles == 2) {
            out.push_back(static_cast<uint8_t>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* bytes, size_t n) {
    std::string out;
    // Room for a space, two digits and the terminator.
    char cell[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// `a` is taken by value, so the caller's bytes stay as they were.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
