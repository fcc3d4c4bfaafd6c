#pragma once
// The update check: ask each endpoint in turn for the release manifest, pick the entry for
// the running build and decide whether it is an update. No network code: the shell's
// transport is handed in as a function.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.h"
#include "updater/semver.h"
#include "updater/target.h"
#include "updater/transport.h"
#include "updater/updater_settings.h"

namespace talmira::updater {

// A release to offer. Kept by the shell under a handle until the user installs it.
struct FoundUpdate {
    std::string current_version;      // the running version, as given
    std::string version;              // the release's version, canonical, without 'v'
    Version release_version;          // the same, parsed
    std::optional<std::string> date;  // `pub_date` when given
    std::optional<std::string> body;  // `notes` when given
    std::string raw_json;             // the manifest exactly as received
    std::string url;                  // download URL of the chosen platform entry
    std::string signature;            // its signature (base64 of the .minisig text)
};

// What the check of a build that was not packaged (installer kind "unknown") answers: no
// release is published for it, and replacing it would go behind its owner's back.
inline constexpr std::string_view kNotPackagedMessage =
    "Эта сборка не обновляется из приложения: обновите её через менеджер пакетов или "
    "соберите новую версию из исходного кода.";

// Whether the build can be updated from the app: false for one that was not packaged.
bool updates_itself(const Target& target);

// Runs the check. Fails at once, asking nobody, with kNotPackagedMessage for a build that
// was not packaged. Answers nothing when the first manifest read says there is no update
// (an endpoint's 204, or a release that is not newer; with `allow_downgrades` any other
// version counts). Fails with the endpoint-rule messages, the last manifest-reading or
// transport error when no endpoint gave a manifest ("Could not fetch a valid release JSON
// from the remote" when none failed that way), the platform-fallback message, or a bad
// `current_version`. `get` is called with each endpoint URL, its variables filled in.
std::expected<std::optional<FoundUpdate>, std::string> check_for_update(
    const UpdaterSettings& settings, const Target& target, std::string_view current_version,
    const ManifestFetcher& get);

}  // namespace talmira::updater
