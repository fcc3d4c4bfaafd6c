#include "base/percent_encode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talmira {
namespace {

TEST(PercentEncode, EncodesAllButUnreserved) {
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/+?&=%\xD0\xB9", "a%20b%2F%2B%3F%26%3D%25%D0%B9"},
        // A ping's message: Cyrillic, a comma and a slash.
        {"Всё ok, 1/2", "%D0%92%D1%81%D1%91%20ok%2C%201%2F2"},
        // The running version in the update endpoint: '+' of build metadata.
        {"1.0.0-rc.1+build 7", "1.0.0-rc.1%2Bbuild%207"},
        // Bytes that are no text at all, and the characters next to the unreserved ones.
        {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
        {"@[`{!*'()", "%40%5B%60%7B%21%2A%27%28%29"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

// What a user typed encoded in an address: a password with "@" or ":", an address's "@".
TEST(PercentDecode, TakesBackWhatEncodingMadeAndRefusesABrokenEscape) {
    const struct {
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", ""},
        {"p%40ss%3Aw%2fd", "p@ss:w/d"},
        {"a+b c", "a+b c"},
        {"%D0%92%d1%81%D1%91", "Всё"},
        {"%00", std::string(1, '\0')},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%G1", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
    const std::string every_byte = [] {
        std::string all;
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        return all;
    }();
    EXPECT_EQ(percent_decode(percent_encode(every_byte)), every_byte);
}

}  // namespace
}  // namespace talmira
