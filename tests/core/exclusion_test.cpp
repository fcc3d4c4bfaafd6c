#include "core/exclusion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmira {
namespace {

ExcludeRules rules(std::vector<std::string> lines) {
    auto parsed = ExcludeRules::parse(lines);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return parsed.value_or(ExcludeRules{});
}

TEST(ExcludeRules, PatternsAgainstKeys) {
    const struct Case {
        const char* pattern;
        const char* key;
        bool left_out;
    } cases[] = {
        // A name at any depth.
        {"Thumbs.db", "Thumbs.db", true},
        {"Thumbs.db", "photos/2024/Thumbs.db", true},
        {"Thumbs.db", "photos/Thumbs.db.bak", false},
        {"Thumbs.db", "Thumbs.db/inside", false},  // a folder of that name needs "Thumbs.db/"
        {"*.tmp", "a/b/c.tmp", true},
        {"*.tmp", "a/b/c.tmp.keep", false},
        {"~$*", "docs/~$report.docx", true},
        {"~$*", "docs/report~$.docx", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", "я.txt", true},          // one character, two bytes
        {"[abc].txt", "[abc].txt", true},  // "[" stands for itself
        {"[abc].txt", "a.txt", false},
        {"*", "anything/at/all", true},
        // A folder and all below it.
        {".Trash-1000/", ".Trash-1000/files/a", true},
        {".Trash-1000/", "deep/.Trash-1000/x", true},
        {".Trash-1000/", ".Trash-1000", false},  // a file of that name is not a folder
        {"cache/", "cache2/a", false},
        {"photos/cache/", "photos/cache/a/b", true},
        {"photos/cache/", "other/photos/cache/a", false},  // with "/" inside: from the top
        {"*.d/", "x/y.d/z", true},
        // From the top, and across folders.
        {"logs/*.log", "logs/a.log", true},
        {"logs/*.log", "logs/old/a.log", false},
        {"logs/*.log", "x/logs/a.log", false},
        {"/top.txt", "top.txt", true},
        {"/top.txt", "sub/top.txt", false},
        {"logs/**/*.log", "logs/a.log", true},
        {"logs/**/*.log", "logs/1/2/3/a.log", true},
        {"**/tmp/*", "a/b/tmp/x", true},
        {"**/tmp/*", "tmp/x", true},
        {"a/**", "a/b/c", true},
        {"a/**", "b/a/c", false},
        // "**" repeated is "**" once.
        {"**/**/**/x", "x", true},
        {"**/**/**/x", "a/b/c/d/x", true},
        {"a/**/**/b/", "a/b/f", true},
        {"a/**/**/b/", "a/1/2/b/f", true},
        {"a/**/**/b/", "b/f", false},
        {"**/**/", "any/f", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules({c.pattern}).excludes(c.key), c.left_out) << c.pattern << " ~ " << c.key;
}

// Every "**" could take any number of names, so a matcher that tried each way of sharing the
// key's names among them would do work that grows as the key's depth to the power of their
// count: minutes for one file forty folders deep. The work counted here grows as the pattern's
// length times the key's.
TEST(ExcludeRules, MatchingCostsAtMostThePatternTimesTheKey) {
    // Keys of folders named "aaaaaaaaaaaaaaaa", the last name ending in "x" (never matched: the
    // worst case, every way through is tried) or "b"; the "**" side by side or each followed by
    // a name that every folder matches; a file pattern or a folder pattern.
    const struct Shape {
        const char* between;
        const char* last;
        bool folder;
    } shapes[] = {
        {"", "x", false},     {"", "b", false},    {"*a*/", "x", false},
        {"*a*/", "b", false}, {"*a*/", "x", true}, {"*a*/", "b", true},
    };
    const std::string name(16, 'a');
    for (const int depth : {5, 10, 20, 40}) {
        for (const int any_folders : {1, 3, 7}) {
            for (const auto& shape : shapes) {
                std::string pattern;
                for (int i = 0; i < any_folders; ++i) pattern += std::string("**/") + shape.between;
                pattern += shape.folder ? "*a*a*a*a*a*a*a*a*b/" : "*a*a*a*a*a*a*a*a*b";
                std::string key;
                for (int i = 0; i < depth; ++i) key += name + "/";
                key += name + shape.last;
                const bool left_out = shape.last == std::string_view("b") &&
                                      (*shape.between == '\0' || depth >= any_folders);
                MatchStats stats;
                const ExcludeRules r = rules({pattern});
                EXPECT_EQ(shape.folder ? r.excludes_folder(key, &stats) : r.excludes(key, &stats),
                          left_out)
                    << pattern << " ~ " << key;
                EXPECT_LE(stats.steps, pattern.size() * key.size())
                    << pattern << " at depth " << depth;
            }
        }
    }
}

TEST(ExcludeRules, CaseCountsWhereTheSystemsNamesDo) {
    const ExcludeRules r = rules({"Thumbs.db", "Фото/"});
#if defined(_WIN32)
    EXPECT_TRUE(r.excludes("THUMBS.DB"));
    EXPECT_TRUE(r.excludes("фото/a.jpg"));
#else
    EXPECT_FALSE(r.excludes("THUMBS.DB"));
    EXPECT_FALSE(r.excludes("фото/a.jpg"));
#endif
    EXPECT_TRUE(r.excludes("Фото/a.jpg"));
}

TEST(ExcludeRules, NoPatternsLeaveNothingOutAndBlankLinesAreSkipped) {
    EXPECT_TRUE(rules({}).empty());
    EXPECT_FALSE(rules({}).excludes("a"));
    EXPECT_TRUE(rules({"", "  ", "\t"}).empty());
    EXPECT_TRUE(rules({"  *.tmp  "}).excludes("x.tmp"));
}

TEST(ExcludeRules, APatternThatCannotBeTakenNamesItsLine) {
    const struct Case {
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {{"ok", "a**b"},
         "Шаблон в строке 2 («a**b») не разобран: ** может стоять только целым именем между /"},
        {{"", "a//b"}, "Шаблон в строке 2 («a//b») не разобран: два / подряд"},
        {{"../x"}, "Шаблон в строке 1 («../x») не разобран: . и .. не могут быть именем"},
        {{"/"}, "Шаблон в строке 1 («/») не разобран: в нём нет ни одного имени"},
        {{"a\x01"}, "Шаблон в строке 1 («a\\x01») не разобран: в нём есть управляющий символ"},
        {{"caf\xE9"},
         "Шаблон в строке 1 («caf\\xe9») не разобран: в нём есть байты, которые не складываются в "
         "текст"},
    };
    for (const auto& c : cases) {
        const auto parsed = ExcludeRules::parse(c.lines);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
        // The same why, for a caller that names the pattern's place itself.
        const auto why = ExcludeRules::fault_of(c.lines.back());
        ASSERT_TRUE(why) << c.error;
        EXPECT_TRUE(parsed.error().ends_with("не разобран: " + *why)) << *why;
    }
    EXPECT_EQ(ExcludeRules::fault_of(" *.tmp "), std::nullopt);
    EXPECT_EQ(ExcludeRules::fault_of("  "), std::nullopt);
}

TEST(ExcludeRules, StoredOnePerLine) {
    const std::vector<std::string> patterns = {"Thumbs.db", "*.tmp", ".Trash-1000/"};
    EXPECT_EQ(split_patterns(join_patterns(patterns)), patterns);
    EXPECT_EQ(split_patterns(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace talmira
