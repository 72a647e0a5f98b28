// vaxoctl's JSON strings: whatever bytes a device or a hand-edited mode file holds, the text
// written is a valid JSON string in UTF-8.
#include "vaxoctl_json.h"

#include <gtest/gtest.h>

namespace {

// Quote writes control characters, tab and newline included, as four-digit escapes with no short
// forms, and escapes DEL as well. Bytes of a malformed sequence are replaced one by one: E5 A4
// gives two U+FFFD, ED A0 80 gives three.
TEST(VaxoctlJson, StringsAreValidWhateverTheirBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string quoted;
    } const cases[] = {
        {"UTF-8 kept", "Caf\xC3\xA9 \xE5\xA4\xA7 \xF0\x9F\x8E\xA5",
         "\"Caf\xC3\xA9 \xE5\xA4\xA7 \xF0\x9F\x8E\xA5\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", std::string("\x01\t\n\x1F\x7F", 5),
         "\"\\u0001\\u0009\\u000a\\u001f\\u007f\""},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"Latin-1 byte", "Caf\xE9", "\"Caf\xEF\xBF\xBD\""},
        {"sequence cut at the end", "A\xE5\xA4", "\"A\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonWriter::Quote(c.bytes), c.quoted) << c.name;
}

// A null must count as a value for the separators: the comma before "b" and the one before 1 both
// depend on the null ahead of them having been recorded.
TEST(VaxoctlJson, NullTakesItsPlaceAmongValues) {
    JsonWriter json;
    json.beginObject().key("a").null().key("b").beginArray().null().value(1).endArray().endObject();
    EXPECT_EQ(json.text(), "{\"a\":null,\"b\":[null,1]}");
}

}  // namespace
