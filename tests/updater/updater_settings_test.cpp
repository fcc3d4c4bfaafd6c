/*
 * Checks how updater settings are read from JSON and which endpoint lists are accepted. Reading
 * and endpoint checking are separate steps: read_updater_settings looks at the shape and type of
 * values and accepts an empty object, while check_endpoints later judges whether the list is
 * usable. Settings names may be written in camelCase or kebab-case, with the same resulting
 * fields.
 */
#include "updater/updater_settings.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talmira::updater {
namespace {

// The booleans are set to true, the opposite of their defaults, so a key that was not read would
// fail its check. The unknown key somethingElse must be ignored without an error.
TEST(UpdaterSettings, ReadsCamelCase) {
    const auto settings = read_updater_settings(R"({
        "endpoints": ["https://a.example/updates/latest.json", "https://b.example/x.json"],
        "pubkey": "cHVia2V5",
        "windows": {"installMode": "quiet", "installerArgs": ["/D", "X=1"]},
        "dangerousInsecureTransportProtocol": true,
        "dangerousAcceptInvalidCerts": true,
        "dangerousAcceptInvalidHostnames": true,
        "requireSignedVersion": true,
        "allowDowngrades": true,
        "somethingElse": 1
    })");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints,
              (std::vector<std::string>{"https://a.example/updates/latest.json",
                                        "https://b.example/x.json"}));
    EXPECT_EQ(settings->pubkey, "cHVia2V5");
    EXPECT_EQ(settings->install_mode, InstallMode::Quiet);
    EXPECT_EQ(settings->installer_args, (std::vector<std::string>{"/D", "X=1"}));
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_TRUE(settings->allow_downgrades);
}

// Only the key names change to kebab-case; the value basicUi keeps its spelling. The install mode
// and arguments sit inside the windows object in both styles.
TEST(UpdaterSettings, ReadsKebabCase) {
    const auto settings = read_updater_settings(R"({
        "endpoints": ["https://a.example/"],
        "windows": {"install-mode": "basicUi", "installer-args": ["/x"]},
        "dangerous-insecure-transport-protocol": true,
        "dangerous-accept-invalid-certs": true,
        "dangerous-accept-invalid-hostnames": true,
        "require-signed-version": true,
        "allow-downgrades": true
    })");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->install_mode, InstallMode::BasicUi);
    EXPECT_EQ(settings->installer_args, std::vector<std::string>{"/x"});
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_TRUE(settings->allow_downgrades);
}

TEST(UpdaterSettings, DefaultsAreSafe) {
    // An empty object is valid: the missing endpoints are not an error until check_endpoints runs.
    // The switches start out false, require_signed_version included, and the install mode is
    // Passive.
    const auto settings = read_updater_settings("{}");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(settings->endpoints.empty());
    EXPECT_EQ(settings->install_mode, InstallMode::Passive);
    EXPECT_TRUE(settings->installer_args.empty());
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(settings->require_signed_version);
    EXPECT_FALSE(settings->allow_downgrades);
}

// Messages are compared whole, so rewording one in the reader means changing it here. The last
// case gives one setting in both spellings, which is refused instead of letting one value win
// silently.
TEST(UpdaterSettings, RejectsBadValues) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[]", "the updater settings must be a JSON object"},
        {R"({"endpoints": "https://a"})",
         "the updater setting `endpoints` must be a list of texts"},
        {R"({"endpoints": [1]})", "the updater setting `endpoints` must be a list of texts"},
        {R"({"pubkey": 5})", "the updater setting `pubkey` must be a text"},
        {R"({"windows": {"installMode": "silent"}})",
         R"(the updater setting `installMode` must be "passive", "basicUi" or "quiet")"},
        {R"({"allowDowngrades": "yes"})",
         "the updater setting `allowDowngrades` must be true or false"},
        {R"({"allowDowngrades": true, "allow-downgrades": false})",
         "the updater setting `allowDowngrades` is given twice, also as `allow-downgrades`"},
    };
    for (const auto& [json, message] : cases) {
        const auto settings = read_updater_settings(json);
        // ASSERT ends the whole test at the first input that is wrongly accepted, because reading
        // error() from a successful result is undefined.
        ASSERT_FALSE(settings) << json;
        EXPECT_EQ(settings.error(), message) << json;
    }
    // For broken JSON only the prefix is fixed; the detail after it is left open.
    EXPECT_TRUE(
        test::error_of(read_updater_settings("{")).starts_with("invalid updater settings: "));
}

// An empty list is refused even when insecure transport is allowed. Otherwise each endpoint needs
// https followed by two slashes, with the scheme in any letter case, so https:/u.example fails. A
// single http entry refuses the whole list, even after a good https one, unless insecure transport
// is allowed.
TEST(UpdaterSettings, EndpointRules) {
    const std::string no_endpoints = "Updater does not have any endpoints set.";
    const std::string insecure =
        "The configured updater endpoint must use a secure protocol like `https`.";
    const struct {
        std::vector<std::string> endpoints;
        bool insecure_allowed;
        std::string expected_error;  // empty: accepted
    } cases[] = {
        {{}, false, no_endpoints},
        {{}, true, no_endpoints},
        {{"https://u.example/updates/latest.json"}, false, ""},
        {{"HTTPS://u.example/updates/latest.json"}, false, ""},
        {{"http://u.example/updates/latest.json"}, false, insecure},
        {{"https://a.example/", "http://b.example/"}, false, insecure},
        {{"u.example/updates/latest.json"}, false, insecure},
        {{"https:/u.example"}, false, insecure},
        {{"http://u.example/updates/latest.json"}, true, ""},
    };
    for (const auto& c : cases) {
        // The fields are set directly, so this test does not depend on the JSON reader.
        UpdaterSettings settings;
        settings.endpoints = c.endpoints;
        settings.dangerous_insecure_transport_protocol = c.insecure_allowed;
        const auto result = check_endpoints(settings);
        if (c.expected_error.empty()) {
            // The guard matters because back() on an empty vector is undefined.
            EXPECT_TRUE(result) << (c.endpoints.empty() ? "" : c.endpoints.back());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected_error);
        }
    }
}

}  // namespace
}  // namespace talmira::updater
