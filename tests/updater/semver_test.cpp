/*
 * Pins down how version text is parsed, ordered and printed. The helper v turns text into a
 * Version and reports a parse failure itself, so the ordering and formatting tests can compare
 * plain values. The tests for malformed text call parse_version directly, because they need the
 * failed result. Build metadata takes part in both ordering and equality here, which Semantic
 * Versioning itself leaves out of precedence.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace talmira::updater {
namespace {

// A parse failure marks the test failed but still returns a default Version, since EXPECT_TRUE
// does not leave the function. The streamed parsed.error() is evaluated only on that failure path,
// where an error exists.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    return parsed.value_or(Version{});
}

TEST(Semver, OrdersAscendingChain) {
    // Each entry ranks strictly below the next.
    const std::vector<std::string_view> chain{
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1+build.1",
        "1.0.0",
        "1.0.0+1",
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+10.a",
        "1.0.0+a",
        "1.0.1",
        "1.2.0",
        "1.10.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    // Neighbours are checked in both directions, so a new entry must go exactly at its rank:
    // beta.2 before beta.11 because 2 < 11 as numbers.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(v(chain[i + 1]), v(chain[i])) << chain[i + 1] << " > " << chain[i];
    }
}

TEST(Semver, EqualityIgnoresOnlyLeadingV) {
    EXPECT_EQ(v("v0.2.5"), v("0.2.5"));
    EXPECT_EQ(v("vv1.0.0-rc.1+b"), v("1.0.0-rc.1+b"));
    EXPECT_NE(v("1.0.0"), v("1.0.0+0"));
    // Large numeric pre-release identifiers still compare as numbers.
    EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
    // Build identifiers may have leading zeros; the same number with another spelling
    // still differs, so the order stays consistent with equality.
    EXPECT_NE(v("1.0.0+01"), v("1.0.0+1"));
    // The numbers decide first, 1 < 2; compared as text, 002 would come before 1.
    EXPECT_LT(v("1.0.0+1"), v("1.0.0+002"));
}

TEST(Semver, FormatsCanonically) {
    // Leading v letters are dropped, however many, while the zeros of build 001 survive.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"v1.2.3", "1.2.3"},
        {"0.2.5-beta.2", "0.2.5-beta.2"},
        {"vvv10.20.30-rc.1+build.5-x", "10.20.30-rc.1+build.5-x"},
        {"1.0.0+001", "1.0.0+001"},
    };
    for (const auto& [input, canonical] : cases) {
        EXPECT_EQ(to_string(v(input)), canonical) << input;
    }
}

// 18446744073709551616 is one more than an unsigned 64-bit number holds; the ordering chain
// accepts the value just below it. Surrounding spaces are not trimmed, and only a lowercase v
// counts as a prefix.
TEST(Semver, RejectsMalformedText) {
    const std::string_view cases[] = {
        "",
        "v",
        "1",
        "1.2",
        "1.2.3.4",
        "1..3",
        "a.b.c",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-alpha..1",
        "1.2.3-01",
        "1.2.3-al_pha",
        "1.2.3+bu ild",
        " 1.2.3",
        "1.2.3 ",
        "V1.2.3",
        "18446744073709551616.0.0",
        "-1.2.3",
        "1.2.3-+",
    };
    for (const auto text : cases) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

TEST(Semver, ErrorNamesTheProblem) {
    EXPECT_EQ(test::error_of(parse_version("1.02.3")),
              "the minor version number `02` has a leading zero");
    EXPECT_EQ(test::error_of(parse_version("1.2")), "`1.2` is not of the form MAJOR.MINOR.PATCH");
}

}  // namespace
}  // namespace talmira::updater
