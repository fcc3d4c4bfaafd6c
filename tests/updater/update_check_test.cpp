/*
 * Checks the update decision without a network. A FakeServer supplies canned answers through the
 * fetcher it hands to check_for_update, and its list of requested URLs shows which endpoints were
 * tried and in what order. The tests cover both the outcome and the requests, because stopping
 * early, or asking nothing at all, is part of the behaviour. The last test covers the header
 * constants and download helpers apart from that flow.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace talmira::updater {
namespace {

// The fallback order seen in the tests is windows-x86_64-msi first, then windows-x86_64 without
// the package type.
const Target kWindows{"windows", "x86_64", "msi"};
constexpr std::string_view kCurrent = "0.2.5";

// Answers from a table by URL and records what was asked, in order.
struct FakeServer {
    // A URL missing from this table is answered with 404, so a test lists only the endpoints that
    // matter to it.
    std::map<std::string, FetchResult> answers;
    // Grows over the life of the server and is not reset between checks.
    std::vector<std::string> asked;

    // The returned function captures this, so the FakeServer must stay alive and in place while
    // the fetcher is in use.
    ManifestFetcher fetcher() {
        return [this](const std::string& url) -> FetchResult {
            asked.push_back(url);
            const auto it = answers.find(url);
            if (it == answers.end()) return HttpResponse{404, "not found"};
            return it->second;
        };
    }
};

// Builds a manifest with a single platform entry. The arguments are pasted into the JSON
// unescaped, so they must not contain quotes or backslashes. Passing another platform key tests
// the fallback and the missing platform.
std::string manifest(std::string_view version, std::string_view platform = "windows-x86_64-msi") {
    return R"({"version": ")" + std::string(version) + R"(", "notes": "n", "pub_date": )" +
           R"("2024-05-01T12:00:00Z", "platforms": {")" + std::string(platform) +
           R"(": {"url": "https://u.example/t.msi", "signature": "c2ln"}}})";
}

UpdaterSettings settings_for(std::vector<std::string> endpoints) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    return settings;
}

TEST(UpdateCheck, FindsNewerRelease) {
    FakeServer server;
    // Kept in a variable so that raw_json can be compared with the exact text the server sent,
    // while version is expected in its canonical form, 0.4.0 from v0.4.0.
    const std::string body = manifest("v0.4.0");
    server.answers["https://a.example/latest.json"] = HttpResponse{200, body};
    const auto found = check_for_update(settings_for({"https://a.example/latest.json"}), kWindows,
                                        kCurrent, server.fetcher());
    ASSERT_TRUE(found) << found.error();
    // The result has two layers: the outer one tells whether the check itself worked, the inner
    // one whether it found an update. Both must be set before the double dereference below.
    ASSERT_TRUE(*found);
    const FoundUpdate& update = **found;
    EXPECT_EQ(update.current_version, "0.2.5");
    EXPECT_EQ(update.version, "0.4.0");
    EXPECT_EQ(update.date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(update.body, "n");
    EXPECT_EQ(update.raw_json, body);
    EXPECT_EQ(update.url, "https://u.example/t.msi");
    EXPECT_EQ(update.signature, "c2ln");
}

// Walks two endpoints, a then b, through the possible answers. A 204 or a readable manifest ends
// the search, even when its version is not newer or its platforms do not match. Other statuses,
// transport errors and unreadable manifests move on to the next endpoint. If none settles the
// matter, the last remembered error is returned; plain bad statuses are not remembered, so Host
// not found from a survives the 503 from b, and 500 followed by 302 gives the general message.
TEST(UpdateCheck, EndpointOutcomes) {
    const std::string a = "https://a.example/latest.json";
    const std::string b = "https://b.example/latest.json";
    // Cannot be mistaken for a version or one of the error texts, so the three kinds of outcome
    // fit in one string.
    const std::string none = "<no update>";
    const struct {
        std::string name;
        std::vector<std::pair<std::string, FetchResult>> answers;
        std::string expected;  // the found version, `none`, or the error text
        std::vector<std::string> asked;
    } cases[] = {
        {"204 means no update, later endpoints unasked",
         {{a, HttpResponse{204, ""}}, {b, HttpResponse{200, manifest("9.0.0")}}},
         none,
         {a}},
        {"404 then good",
         {{a, HttpResponse{404, "gone"}}, {b, HttpResponse{200, manifest("0.4.0")}}},
         "0.4.0",
         {a, b}},
        {"good first, second unasked",
         {{a, HttpResponse{200, manifest("0.4.0")}}, {b, HttpResponse{200, manifest("9.0.0")}}},
         "0.4.0",
         {a}},
        {"all non-2xx",
         {{a, HttpResponse{500, ""}}, {b, HttpResponse{302, ""}}},
         "Could not fetch a valid release JSON from the remote",
         {a, b}},
        {"transport error remembered",
         {{a, std::unexpected("Host not found")}, {b, HttpResponse{503, ""}}},
         "Host not found",
         {a, b}},
        {"unreadable manifest remembered, next tried",
         {{a, HttpResponse{200, R"({"version": "0.4.0", "url": "u"})"}},
          {b, HttpResponse{200, manifest("0.4.1")}}},
         "0.4.1",
         {a, b}},
        {"last remembered error wins",
         {{a, std::unexpected("TLS handshake failed")},
          {b, HttpResponse{200, R"({"version": "0.4.0", "url": "u"})"}}},
         "the `signature` field was not set on the updater response",
         {a, b}},
        {"equal version", {{a, HttpResponse{200, manifest("0.2.5")}}}, none, {a}},
        {"equal with v prefix", {{a, HttpResponse{200, manifest("v0.2.5")}}}, none, {a}},
        {"older version", {{a, HttpResponse{200, manifest("0.2.4")}}}, none, {a}},
        {"build metadata is newer", {{a, HttpResponse{200, manifest("0.2.5+1")}}}, "0.2.5+1", {a}},
        {"pre-release of current is older",
         {{a, HttpResponse{200, manifest("0.2.5-rc.1")}}},
         none,
         {a}},
        {"only the generic key",
         {{a, HttpResponse{200, manifest("0.4.0", "windows-x86_64")}}},
         "0.4.0",
         {a}},
        {"no matching platform even when not newer",
         {{a, HttpResponse{200, manifest("0.2.5", "windows-x86_64-nsis")}}},
         "None of the fallback platforms `windows-x86_64-msi`, `windows-x86_64` were found in "
         "the response `platforms` object",
         {a}},
    };
    for (const auto& c : cases) {
        // A fresh server per case keeps requests from one case out of the next one's list.
        FakeServer server;
        for (const auto& [url, answer] : c.answers) server.answers[url] = answer;
        // Both endpoints are configured in each case, even where only a has an answer; a stray
        // request to b would therefore show up in asked.
        const auto found =
            check_for_update(settings_for({a, b}), kWindows, kCurrent, server.fetcher());
        std::string outcome;
        if (!found) {
            outcome = found.error();
        } else {
            // Success without an update becomes the none marker, and a found update becomes its
            // version text.
            outcome = *found ? (*found)->version : none;
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
        // Vector equality checks the order and the number of requests, so asking an endpoint twice
        // would fail too.
        EXPECT_EQ(server.asked, c.asked) << c.name;
    }
}

// One server and one settings object serve three checks: 0.2.0 against the current 0.2.5 is
// ignored by default, offered once downgrades are allowed, and an equal 0.2.5 is still not
// offered.
TEST(UpdateCheck, DowngradesOnlyWhenAllowed) {
    FakeServer server;
    server.answers["https://a.example/"] = HttpResponse{200, manifest("0.2.0")};
    auto settings = settings_for({"https://a.example/"});
    auto found = check_for_update(settings, kWindows, kCurrent, server.fetcher());
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);

    settings.allow_downgrades = true;
    found = check_for_update(settings, kWindows, kCurrent, server.fetcher());
    // The outer result is tested first, because dereferencing it when it holds an error is
    // undefined.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "0.2.0");

    // Still nothing when the version is the same.
    server.answers["https://a.example/"] = HttpResponse{200, manifest("0.2.5")};
    found = check_for_update(settings, kWindows, kCurrent, server.fetcher());
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
}

// Endpoint settings are checked before any request goes out. The http endpoint fails at first,
// then works once the setting that permits insecure transport is on.
TEST(UpdateCheck, EndpointRulesComeFirst) {
    FakeServer server;
    const auto none = check_for_update(settings_for({}), kWindows, kCurrent, server.fetcher());
    EXPECT_EQ(test::error_of(none), "Updater does not have any endpoints set.");

    const auto insecure = check_for_update(settings_for({"http://a.example/latest.json"}), kWindows,
                                           kCurrent, server.fetcher());
    EXPECT_EQ(test::error_of(insecure),
              "The configured updater endpoint must use a secure protocol like `https`.");
    // Covers both refused checks above, as they share this server.
    EXPECT_TRUE(server.asked.empty());

    auto allowed = settings_for({"http://a.example/latest.json"});
    allowed.dangerous_insecure_transport_protocol = true;
    server.answers["http://a.example/latest.json"] = HttpResponse{200, manifest("0.4.0")};
    const auto found = check_for_update(allowed, kWindows, kCurrent, server.fetcher());
    ASSERT_TRUE(found && *found);
}

TEST(UpdateCheck, ABuildThatWasNotPackagedAsksNobody) {
    FakeServer server;
    // A newer release is on offer, so the error and the empty request list must come from the
    // unknown package type and not from a lack of updates.
    server.answers["https://a.example/latest.json"] = HttpResponse{200, manifest("0.4.0")};
    const Target from_source{"windows", "x86_64", "unknown"};
    const auto result = check_for_update(settings_for({"https://a.example/latest.json"}),
                                         from_source, kCurrent, server.fetcher());
    EXPECT_EQ(test::error_of(result), kNotPackagedMessage);
    EXPECT_TRUE(server.asked.empty());
}

// The variables are filled in before the request, with the version percent-encoded: the plus sign
// of 0.2.5+b becomes %2B, since a bare plus can be read as a space in a query.
TEST(UpdateCheck, FillsEndpointVariables) {
    FakeServer server;
    const auto result = check_for_update(
        settings_for({"https://a.example/{{target}}/{{arch}}/{{current_version}}"}), kWindows,
        "0.2.5+b", server.fetcher());
    EXPECT_EQ(server.asked, std::vector<std::string>{"https://a.example/windows/x86_64/0.2.5%2Bb"});
    // No answer was registered for the expanded URL, so the server's default 404 makes the check
    // fail; the requested URL is what matters here.
    EXPECT_FALSE(result);
}

// The current version is parsed before the endpoints are contacted. The parser's own message is
// kept after a prefix that quotes the bad value.
TEST(UpdateCheck, RejectsBadCurrentVersion) {
    FakeServer server;
    const auto result =
        check_for_update(settings_for({"https://a.example/"}), kWindows, "0.3", server.fetcher());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "invalid current version `0.3`: `0.3` is not of the form MAJOR.MINOR.PATCH");
    EXPECT_TRUE(server.asked.empty());
}

// The length parser trims surrounding spaces but otherwise accepts digits only, so a sign or a
// trailing letter gives no value. 99999999999999999999 consists of digits yet exceeds the unsigned
// 64-bit range, and it also gives no value instead of a wrapped number.
TEST(Transport, HeadersAndDownloadHelpers) {
    EXPECT_TRUE(kUserAgent.starts_with("talmira-updater/")) << kUserAgent;
    EXPECT_EQ(kAcceptManifest, "application/json");
    EXPECT_EQ(kAcceptDownload, "application/octet-stream");
    EXPECT_EQ(download_status_error(404, "Not Found"),
              "Download request failed with status: 404 Not Found");

    // An absent header and an unusable one both come out as nullopt, so a caller sees simply an
    // unknown length.
    const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> lengths[] = {
        {std::nullopt, std::nullopt},
        {"1234", 1234},
        {" 42 ", 42},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"+5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [header, expected] : lengths) {
        EXPECT_EQ(parse_content_length(header), expected) << header.value_or("<absent>");
    }
}

}  // namespace
}  // namespace talmira::updater
