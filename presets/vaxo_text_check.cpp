#include "presets/vaxo_text_check.h"

#include <cstdint>

bool VaxoIsStorableText(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++p;
            continue;
        }
        // The lead byte tells how many continuation bytes follow and the smallest code point
        // that needs that many (anything below is an overlong form).
        const int extra = (lead & 0xE0) == 0xC0   ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : 0;
        if (extra == 0) return false;  // a stray continuation byte, or 0xF8 and above
        static const uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
        uint32_t code = lead & (0x3Fu >> extra);
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < kShortest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code <= 0x9F) return false;  // the C1 controls
        p += extra + 1;
    }
    return true;
}
