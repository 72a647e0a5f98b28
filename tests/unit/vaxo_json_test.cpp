// vaxoctl's JSON text: whatever bytes a device or a hand-edited mode file holds, the text
// written is valid JSON in UTF-8, keys in the order the program adds them.
#include "common/vaxo_json.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vaxojson::Json;
using vaxojson::JsonText;

TEST(VaxoctlJson, StringsAreValidWhateverTheirBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string quoted;
    } const cases[] = {
        {"UTF-8 kept", "Caf\xC3\xA9 \xE5\xA4\xA7 \xF0\x9F\x8E\xA5",
         "\"Caf\xC3\xA9 \xE5\xA4\xA7 \xF0\x9F\x8E\xA5\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        // JSON needs no escape for DEL; it stays as it is.
        {"control characters", std::string("\x01\t\n\x1F\x7F", 5), "\"\\u0001\\t\\n\\u001f\x7F\""},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        // Each byte that does not begin a valid sequence is one U+FFFD, as in the text output.
        {"Latin-1 byte", "Caf\xE9", "\"Caf\xEF\xBF\xBD\""},
        {"sequence cut at the end", "A\xE5\xA4", "\"A\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"sequence cut by a letter", "\xE5\xA4Z", "\"\xEF\xBF\xBD\xEF\xBF\xBDZ\""},
        {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonText(Json(c.bytes)), c.quoted) << c.name;
        // Deep in a document too.
        Json nested;
        nested["a"] = Json::array({Json::object({{"b", c.bytes}})});
        EXPECT_EQ(JsonText(nested), "{\"a\":[{\"b\":" + c.quoted + "}]}") << c.name;
    }
}

TEST(VaxoctlJson, DeviceRecordKeepsItsKeyOrderAndTypes) {
    tDeviceInfo d{};
    std::memcpy(d.deviceName, "Hall\xE9", 5);
    const uint8_t ip[4] = {127, 0, 0, 2}, mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(d.deviceIp, ip, 4);
    std::memcpy(d.macAddress, mac, 6);
    d.deviceId = 300;
    d.groupId = 65535;
    d.deviceType = 1;
    d.infoWord = 0x0102;
    d.infoBytes[0] = 0x0A;
    d.infoBytes[2] = 0xFF;
    EXPECT_EQ(JsonText(vaxojson::DeviceJson(d)),
              "{\"id\":300,\"name\":\"Hall\xEF\xBF\xBD\",\"group\":65535,\"ip\":\"127.0.0.2\","
              "\"mac\":\"001A2B3C4D5E\",\"type\":1,\"infoWord\":258,\"infoBytes\":\"0A00FF\"}");
}

}  // namespace
