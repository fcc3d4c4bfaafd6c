#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

TEST(Utf8, CodePointsAndBack) {
    EXPECT_EQ(code_points("aЖ✓𝄞"), U"aЖ✓𝄞");
    EXPECT_EQ(code_points("a\xFF"), U"a\uFFFD");
    EXPECT_EQ(utf8_from_code_points(U"Фото 𝄞"), "Фото 𝄞");
    EXPECT_EQ(utf8_from_code_points(std::u32string{U'a', 0xD800, 0x110000}),
              "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, CaseFoldingOfLatinGreekAndCyrillic) {
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"Photos 2026", "photos 2026"},
        {"ДОКУМЕНТЫ Ёлка", "документы ёлка"},
        {"ЂЉЊЋЏ ЄІЇ Ґ", "ђљњћџ єії ґ"},          // Serbian, Ukrainian: U+0400–040F, U+0490
        {"ӀӁӐ Ԯ", "ӏӂӑ ԯ"},              // the irregular end of Cyrillic, its Supplement
        {"ÀÉÎÕÜ Ÿ Ł Ž", "àéîõü ÿ ł ž"},          // Latin-1 and Extended-A
        {"ǄǅǆȘȚ", "ǆǆǆșț"},                      // Extended-B: a digraph's three forms fold as one
        {"ẞ Ạ Ỹ", "ß ạ ỹ"},                      // Latin Extended Additional
        {"ΣΊΣΥΦΟΣ Σίσυφος", "σίσυφοσ σίσυφοσ"},  // final sigma
        {"ſ µ", "s μ"},                          // folded, though lower-case already
        {"İ ı", "İ ı"},                          // a folding of two characters: left alone
        {"東京 ①", "東京 ①"},
        {"ß", "ß"},
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
    // What comes out of folding folds to itself.
    for (char32_t c = 0; c < 0x3000; ++c)
        EXPECT_EQ(fold_case(fold_case(c)), fold_case(c)) << static_cast<std::uint32_t>(c);
}

TEST(Utf8, DisplayWidthCountsColumnsNotBytes) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("files"), 5u);
    EXPECT_EQ(display_width("Всё в порядке"), 13u);
    EXPECT_EQ(display_width("и\xCC\x86"), 1u);  // и and a combining breve: й as two code points
    EXPECT_EQ(display_width("東京"), 4u);
    EXPECT_EQ(display_width("a\xFF"), 2u);
}

}  // namespace
}  // namespace talmira
