// The configuration compiled into this build, read the way the app reads it: each fact is
// compared with the one place it is written (the top CMakeLists.txt, keys/, the build's
// installer kind), so a copy that drifts fails here rather than in a release.
#include <gtest/gtest.h>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/app_config.h"
#include "app/update_service.h"
#include "updater/minisign.h"
#include "updater/target.h"
#include "updater/transport.h"

namespace talmira::app::test {
namespace {

std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(TALMIRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CompiledConfig, UpdaterSettingsReadAsTheReleaseNeedsThem) {
    const auto runtime = compiled_in_updater();
    ASSERT_TRUE(runtime) << runtime.error();
    const updater::UpdaterSettings& settings = runtime->settings;

    ASSERT_EQ(settings.endpoints.size(), 1u);
    const QUrl endpoint(QString::fromStdString(settings.endpoints.front()), QUrl::StrictMode);
    EXPECT_TRUE(endpoint.isValid());
    EXPECT_EQ(endpoint.scheme(), QStringLiteral("https"));
    EXPECT_EQ(endpoint.path(), QStringLiteral("/updates/latest.json"));

    // The key is the repository's release key, unless the build was given its own.
    EXPECT_EQ(settings.pubkey.size(), 152u);
    EXPECT_TRUE(updater::parse_public_key(settings.pubkey)) << settings.pubkey;
    std::string key_file = source_file("keys/release.pub.b64");
    while (!key_file.empty() && (key_file.back() == '\n' || key_file.back() == '\r'))
        key_file.pop_back();
    if (std::string_view(TALMIRA_UPDATE_PUBKEY_OPTION).empty()) {
        EXPECT_EQ(settings.pubkey, key_file);
    }

    EXPECT_EQ(settings.install_mode, updater::InstallMode::Passive);
    EXPECT_TRUE(settings.installer_args.empty());
    EXPECT_TRUE(settings.require_signed_version);
    EXPECT_FALSE(settings.allow_downgrades);
    EXPECT_FALSE(settings.dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings.dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings.dangerous_accept_invalid_hostnames);

    // Only the round trip's test build trusts an authority of its own.
    if (std::string_view(TALMIRA_UPDATE_TEST_CA_OPTION).empty()) {
        EXPECT_TRUE(update_test_ca_pem().empty());
        EXPECT_TRUE(runtime->transport.extra_ca_certificates.isEmpty());
    } else {
        EXPECT_EQ(runtime->transport.extra_ca_certificates.size(), 1);
    }
}

TEST(CompiledConfig, VersionIsTheProjectVersion) {
    const std::string cmake = source_file("CMakeLists.txt");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(cmake, match, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")));
    EXPECT_EQ(kVersion, match[1].str());
    EXPECT_EQ(compiled_in_updater().value().current_version, kVersion);
    EXPECT_EQ(updater::kUserAgent, "talmira-updater/" + match[1].str());
}

TEST(CompiledConfig, InstallerKindIsTheOneThisBuildIsPackagedAs) {
    const std::string configured = TALMIRA_CONFIGURED_INSTALLER_KIND;
    const updater::Target target = compiled_in_updater().value().target;
    EXPECT_EQ(target.installer_kind, configured);
    EXPECT_EQ(updater::current_target().installer_kind, configured);
#if defined(_WIN32)
    const std::string os = "windows";
#else
    const std::string os = "linux";
#endif
    EXPECT_EQ(target.os, os);
    // Unless a package build names its kind, a Windows build is an MSI package and any
    // other build from source is "unknown".
    EXPECT_EQ(std::string(TALMIRA_DEFAULT_INSTALLER_KIND), os == "windows" ? "msi" : "unknown");
    const std::vector<std::string> kinds = {"msi",      "nsis", "deb",    "rpm",
                                            "appimage", "app",  "unknown"};
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), configured), kinds.end()) << configured;
}

}  // namespace
}  // namespace talmira::app::test
