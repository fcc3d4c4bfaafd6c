#pragma once
// The release manifest that an update endpoint answers, and the choice of the entry that
// fits the running build.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.h"
#include "updater/target.h"

namespace talmira::updater {

// Where one build of a release is downloaded and its minisign signature (base64 of the
// whole .minisig file text).
struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    Version version;                      // from `version`, or `name` when that is absent
    std::optional<std::string> notes;     // `notes`
    std::optional<std::string> pub_date;  // `pub_date` as given; checked to be RFC 3339
    // `platforms` when present; otherwise the top-level `url` and `signature`, which are
    // then both required.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> single;
};

// Reads a manifest from the response body. Errors are one line, e.g. "the `url` field was
// not set on the updater response" or "invalid value for `pub_date`: …"; a body that is
// not JSON gives the JSON parser's message.
std::expected<ReleaseManifest, std::string> read_manifest(std::string_view body);

// The entry for `target`: with `platforms`, the first of platform_keys(target) present in
// it; without, the top-level one. Fails with "None of the fallback platforms `k1`, `k2`
// were found in the response `platforms` object" when no key is present.
std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                          const Target& target);

}  // namespace talmira::updater
