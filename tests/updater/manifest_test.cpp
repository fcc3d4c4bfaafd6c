/*
 * Feeds literal JSON bodies to read_manifest and checks the parsed fields or the exact error text,
 * then hands parsed manifests to choose_platform to see which download entry a target gets. A
 * manifest carries its entries either in `platforms`, keyed by target, or as one top-level entry
 * in `single`, and both shapes are covered. The selection tests share one Windows target with the
 * key test at the end, which also looks at the target of the running build.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "test_support.h"

namespace talmira::updater {
namespace {

// Its keys are `windows-x86_64-msi`, then `windows-x86_64`; the entries in the selection cases are
// chosen to hit or miss that pair.
const Target kWindows{"windows", "x86_64", "msi"};

TEST(Manifest, ReadsAllFields) {
    const auto manifest = read_manifest(R"({
        "version": "v0.4.0-rc.1",
        "notes": "Исправления",
        "pub_date": "2024-05-01T12:00:00Z",
        "platforms": {
            "windows-x86_64-msi": {"url": "https://u.example/a.msi", "signature": "c2ln"},
            "linux-x86_64": {"url": "https://u.example/a.deb", "signature": "c2lnMg=="}
        },
        "url": "ignored when platforms exist"
    })");
    // A failed read has to stop the test here, because the lines below dereference the result.
    ASSERT_TRUE(manifest) << manifest.error();
    // The leading `v` is dropped and the pre-release part kept: v0.4.0-rc.1 prints as 0.4.0-rc.1.
    EXPECT_EQ(to_string(manifest->version), "0.4.0-rc.1");
    EXPECT_EQ(manifest->notes, "Исправления");
    EXPECT_EQ(manifest->pub_date, "2024-05-01T12:00:00Z");
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->size(), 2u);
    EXPECT_EQ(manifest->platforms->at("linux-x86_64").signature, "c2lnMg==");
    // The body's top-level `url` has no `signature` beside it. With `platforms` present it is
    // neither stored nor reported as incomplete.
    EXPECT_FALSE(manifest->single);
}

// `name` stands in for a missing `version`, and an explicit null counts as an absent field. A
// value of another type does not: ReaderErrors expects `"notes": 3` to be refused.
TEST(Manifest, AcceptsNameAndTopLevelEntry) {
    const auto manifest = read_manifest(
        R"({"name": "1.0.0", "url": "https://u.example/a.msi", "signature": "c2ln",
            "notes": null, "pub_date": null})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(to_string(manifest->version), "1.0.0");
    EXPECT_FALSE(manifest->notes);
    EXPECT_FALSE(manifest->pub_date);
    EXPECT_FALSE(manifest->platforms);
    ASSERT_TRUE(manifest->single);
    EXPECT_EQ(manifest->single->url, "https://u.example/a.msi");
}

// Each body is valid JSON with a single defect, so the message shows which check spoke. An
// incomplete entry inside `platforms` already fails the read, before a target is known.
TEST(Manifest, ReaderErrors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"([1])", "invalid type for the updater response: expected an object"},
        {R"({"url": "u", "signature": "s"})",
         "the `version` field was not set on the updater response"},
        {R"({"version": 1, "url": "u", "signature": "s"})",
         "invalid type for `version` on the updater response: expected a string"},
        {R"({"version": "1.0", "url": "u", "signature": "s"})",
         "invalid value for `version`: `1.0` is not of the form MAJOR.MINOR.PATCH"},
        {R"({"version": "1.0.0", "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "u"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "u"}}})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": "u"}})",
         "invalid type for a platform entry on the updater response: expected an object"},
        {R"({"version": "1.0.0", "platforms": []})",
         "invalid type for `platforms` on the updater response: expected an object"},
        {R"({"version": "1.0.0", "notes": 3, "url": "u", "signature": "s"})",
         "invalid type for `notes` on the updater response: expected a string"},
    };
    for (const auto& [body, message] : cases) {
        const auto manifest = read_manifest(body);
        ASSERT_FALSE(manifest) << body;
        EXPECT_EQ(manifest.error(), message) << body;
    }
}

// The rest of the message is the parser's own wording, so only a fragment of it is matched.
TEST(Manifest, NotJsonGivesParserMessage) {
    const auto manifest = read_manifest("<html>502</html>");
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().find("parse error"), std::string::npos) << manifest.error();
}

TEST(Manifest, BadPubDateCarriesParserMessage) {
    const std::string date = "2024-13-45 noon";
    const auto manifest = read_manifest(R"({"version": "1.0.0", "url": "u", "signature": "s",
                                            "pub_date": ")" +
                                        date + R"("})");
    ASSERT_FALSE(manifest);
    // The expected text comes from parse_rfc3339 itself, so rewording its errors does not break
    // this test; only the prefix is fixed here.
    const auto parser = talmira::parse_rfc3339(date);
    ASSERT_FALSE(parser);
    EXPECT_EQ(manifest.error(), "invalid value for `pub_date`: " + parser.error());
}

// The key with the installer kind wins even when the plain os-arch key comes first in the object.
// Another kind or architecture is no substitute: `windows-x86_64-nsis` alone gives kWindows an
// error.
TEST(Manifest, ChoosesMostSpecificPlatform) {
    // The url is only a label, so the chosen url tells which key won.
    const auto entry = [](std::string_view url) {
        return std::string(R"({"url": ")") + std::string(url) + R"(", "signature": "s"})";
    };
    const struct {
        Target target;
        std::string platforms;
        std::string chosen_url;  // empty: no match
    } cases[] = {
        {kWindows,
         R"({"windows-x86_64": )" + entry("generic") + R"(, "windows-x86_64-msi": )" +
             entry("msi") + "}",
         "msi"},
        {kWindows, R"({"windows-x86_64": )" + entry("generic") + "}", "generic"},
        {kWindows, R"({"windows-x86_64-nsis": )" + entry("nsis") + "}", ""},
        {kWindows, R"({"windows-aarch64-msi": )" + entry("arm") + "}", ""},
        {kWindows, "{}", ""},
        {Target{"linux", "aarch64", "deb"},
         R"({"linux-aarch64": )" + entry("generic") + R"(, "linux-aarch64-deb": )" + entry("deb") +
             R"(, "windows-x86_64": )" + entry("win") + "}",
         "deb"},
    };
    for (const auto& c : cases) {
        const auto manifest =
            read_manifest(R"({"version": "1.0.0", "platforms": )" + c.platforms + "}");
        // Even the empty `platforms` object reads without error; it is the choice that fails.
        ASSERT_TRUE(manifest) << manifest.error();
        const auto chosen = choose_platform(*manifest, c.target);
        if (c.chosen_url.empty()) {
            ASSERT_FALSE(chosen) << c.platforms;
            EXPECT_EQ(chosen.error(), "None of the fallback platforms `" + c.target.os + "-" +
                                          c.target.arch + "-" + c.target.installer_kind + "`, `" +
                                          c.target.os + "-" + c.target.arch +
                                          "` were found in the response `platforms` object");
        } else {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(chosen->url, c.chosen_url);
        }
    }
}

// Spells the message out in full, whereas the table above assembles it from the target's fields.
TEST(Manifest, FallbackMessageForThisApplication) {
    const auto manifest = read_manifest(
        R"({"version": "9.0.0", "platforms": {"windows-x86_64-nsis": {"url": "u", "signature": "s"}}})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(test::error_of(choose_platform(*manifest, kWindows)),
              "None of the fallback platforms `windows-x86_64-msi`, `windows-x86_64` were found in "
              "the response `platforms` object");
}

// With no keys to compare, the top-level entry is handed out although nothing in it names a
// system.
TEST(Manifest, TopLevelEntryWithoutPlatforms) {
    const auto manifest = read_manifest(R"({"version": "1.0.0", "url": "top", "signature": "s"})");
    ASSERT_TRUE(manifest);
    const auto chosen = choose_platform(*manifest, kWindows);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->url, "top");
}

}  // namespace
}  // namespace talmira::updater

namespace talmira::updater {
namespace {

// The more specific key comes first, matching the order in which choose_platform's error lists
// them.
TEST(Target, KeysAndRunningBuild) {
    EXPECT_EQ(platform_keys(kWindows),
              (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
    // The guards below limit each comparison to builds whose right answer is known; elsewhere only
    // a non-empty installer kind is demanded.
    const Target running = current_target();
#if defined(__linux__)
    EXPECT_EQ(running.os, "linux");
#endif
#if defined(__x86_64__)
    EXPECT_EQ(running.arch, "x86_64");
#endif
    EXPECT_FALSE(running.installer_kind.empty());
}

}  // namespace
}  // namespace talmira::updater
