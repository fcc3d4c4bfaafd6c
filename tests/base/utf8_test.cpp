/*
 * Checks which byte sequences count as UTF-8 and how malformed UTF-8 and UTF-16 become U+FFFD.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace talmira {
namespace {

TEST(Utf8, InvalidUnitsBecomeReplacementCharacters) {
    EXPECT_TRUE(is_valid_utf8("Тальмира ✓ 𝄞"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    // The cut-off sequence E2 82 yields two replacements, one for each byte, not one for the
    // whole.
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8_lossy(u"d\xD800z"), "d\xEF\xBF\xBDz");
    EXPECT_EQ(utf16_to_utf8_lossy(u"\xDC00\xD834\xDD1E"), "\xEF\xBF\xBD𝄞");
    EXPECT_EQ(utf16_to_utf8_lossy(u"Фото"), "Фото");
}

}  // namespace
}  // namespace talmira
