/*
 * Reads a release manifest from JSON and picks the entry for a target. Small readers fetch one
 * field each and return either a value or a one-line error; read_manifest runs them in turn and
 * stops at the first error. It fills either `platforms` or `single`, and choose_platform relies on
 * that to decide where to look.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "base/time.h"

namespace talmira::updater {
namespace {

using nlohmann::json;

std::string not_set(std::string_view field) {
    return "the `" + std::string(field) + "` field was not set on the updater response";
}

// A text field that may be absent; JSON null counts as absent.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     std::string_view field) {
    const auto it = object.find(field);
    // This is a success that holds no value, which callers must tell apart from the error for a
    // wrong type.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        return std::unexpected("invalid type for `" + std::string(field) +
                               "` on the updater response: expected a string");
    }
    return it->get<std::string>();
}

// Builds on optional_text, so null is reported as not set while a wrong type keeps its own
// message. An empty string counts as set.
std::expected<std::string, std::string> required_text(const json& object, std::string_view field) {
    auto text = optional_text(object, field);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(not_set(field));
    // The first dereference opens the expected, the second the optional inside it.
    return std::move(**text);
}

// Serves both a value inside `platforms` and the top-level object, so both shapes follow the same
// rules. With both fields absent, the error names `url`, which is read first.
std::expected<PlatformEntry, std::string> read_entry(const json& object) {
    if (!object.is_object()) {
        return std::unexpected(
            "invalid type for a platform entry on the updater response: "
            "expected an object");
    }
    auto url = required_text(object, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = required_text(object, "signature");
    if (!signature) return std::unexpected(signature.error());
    return PlatformEntry{std::move(*url), std::move(*signature)};
}

// Turns to `name` only when `version` is absent or null; a `version` of the wrong type or one that
// does not parse is an error and `name` is not tried.
std::expected<Version, std::string> read_version(const json& object) {
    auto text = optional_text(object, "version");
    if (!text) return std::unexpected(text.error());
    if (!*text) {
        text = optional_text(object, "name");
        if (!text) return std::unexpected(text.error());
        if (!*text) return std::unexpected(not_set("version"));
    }
    auto version = parse_version(**text);
    if (!version) return std::unexpected("invalid value for `version`: " + version.error());
    return std::move(*version);
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_manifest(std::string_view body) {
    json object;
    try {
        // The parser throws on malformed text; the catch turns that into an error value, as this
        // function's callers expect.
        object = json::parse(body);
    } catch (const json::exception& e) {
        return std::unexpected(e.what());
    }
    if (!object.is_object()) {
        return std::unexpected("invalid type for the updater response: expected an object");
    }

    ReleaseManifest manifest;
    auto version = read_version(object);
    if (!version) return std::unexpected(version.error());
    manifest.version = std::move(*version);

    auto notes = optional_text(object, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_text(object, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        // The parsed time is dropped: parsing serves as the check, and the manifest keeps the
        // text.
        if (auto parsed = talmira::parse_rfc3339(**pub_date); !parsed) {
            return std::unexpected("invalid value for `pub_date`: " + parsed.error());
        }
        manifest.pub_date = std::move(*pub_date);
    }

    const auto platforms = object.find("platforms");
    // A null `platforms` counts as absent and leads to the top-level fields. An empty object
    // counts as present: it gives an empty map, in which choose_platform then finds no key.
    if (platforms != object.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return std::unexpected(
                "invalid type for `platforms` on the updater response: expected an object");
        }
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value);
            // One malformed entry fails the whole manifest, even when it belongs to a platform
            // other than the running one.
            if (!entry) return std::unexpected(entry.error());
            entries.emplace(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
    } else {
        auto entry = read_entry(object);
        if (!entry) return std::unexpected(entry.error());
        manifest.single = std::move(*entry);
    }
    return manifest;
}

std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                          const Target& target) {
    if (!manifest.platforms) {
        // Not reached with a manifest from read_manifest, which sets one of the two; it covers one
        // built by hand or left at its defaults.
        if (!manifest.single) return std::unexpected(not_set("url"));
        return *manifest.single;
    }
    const auto keys = platform_keys(target);
    // The order of the keys decides, not that of the map: an earlier key wins even if a later one
    // is present too.
    for (const std::string& key : keys) {
        if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
            return it->second;
        }
    }
    std::string tried;
    for (const std::string& key : keys) {
        // Closes one backquote and opens the next, so k1 and k2 join as k1`, `k2; the message
        // below adds the outer pair.
        if (!tried.empty()) tried += "`, `";
        tried += key;
    }
    return std::unexpected("None of the fallback platforms `" + tried +
                           "` were found in the response `platforms` object");
}

}  // namespace talmira::updater
