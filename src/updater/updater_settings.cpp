/*
 * Turns the updater's JSON configuration into UpdaterSettings and holds the rule for its
 * endpoints. The small readers share one pattern: find_key looks a key up in both spellings, an
 * absent key leaves the default in place, and a value of the wrong type becomes an error text
 * naming the key. The first error ends the reading, and the half-filled settings are dropped with
 * it. Reading does not apply the endpoint rule, so an empty list is accepted here and refused
 * later by check_endpoints.
 */
#include "updater/updater_settings.h"

#include <nlohmann/json.hpp>

namespace talmira::updater {
namespace {

using nlohmann::json;

// Puts '-' before each ASCII capital and lowers it: "installMode" becomes "install-mode". A name
// without capitals comes back unchanged, which find_key relies on.
std::string kebab_case(std::string_view camel) {
    std::string out;
    for (const char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// The value under `camel` or its kebab-case spelling; nullptr when neither is there.
std::expected<const json*, std::string> find_key(const json& object, std::string_view camel) {
    const std::string kebab = kebab_case(camel);
    const auto a = object.find(camel);
    // For a one-word key such as "endpoints" both spellings are the same text; without this test
    // the single member would be found twice and reported as a duplicate.
    const auto b = kebab == camel ? object.end() : object.find(kebab);
    if (a != object.end() && b != object.end()) {
        return std::unexpected("the updater setting `" + std::string(camel) +
                               "` is given twice, also as `" + kebab + "`");
    }
    if (a != object.end()) return &*a;
    if (b != object.end()) return &*b;
    return nullptr;
}

std::string type_error(std::string_view key, std::string_view expected) {
    return "the updater setting `" + std::string(key) + "` must be " + std::string(expected);
}

std::expected<void, std::string> read_flag(const json& object, std::string_view key, bool& out) {
    auto value = find_key(object, key);
    if (!value) return std::unexpected(value.error());
    // A null pointer means the key is absent, so `out` keeps its default. A JSON null is a value
    // that is present: it goes on to the type check and is refused.
    if (*value == nullptr) return {};
    if (!(*value)->is_boolean()) return std::unexpected(type_error(key, "true or false"));
    out = (*value)->get<bool>();
    return {};
}

std::expected<void, std::string> read_strings(const json& object, std::string_view key,
                                              std::vector<std::string>& out) {
    auto value = find_key(object, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return {};
    const json& list = **value;
    if (!list.is_array()) return std::unexpected(type_error(key, "a list of texts"));
    // A list that is given replaces what was there instead of adding to it, so an empty list
    // leaves `out` empty.
    out.clear();
    for (const json& item : list) {
        if (!item.is_string()) return std::unexpected(type_error(key, "a list of texts"));
        out.push_back(item.get<std::string>());
    }
    return {};
}

std::expected<void, std::string> read_windows(const json& object, UpdaterSettings& settings) {
    auto value = find_key(object, "windows");
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return {};
    const json& windows = **value;
    if (!windows.is_object()) return std::unexpected(type_error("windows", "an object"));

    auto mode = find_key(windows, "installMode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != nullptr) {
        const json& m = **mode;
        // The comparison is exact and also covers the type: a number or "Passive" equals none of
        // the three texts and ends in the error below.
        if (m == "passive") {
            settings.install_mode = InstallMode::Passive;
        } else if (m == "basicUi") {
            settings.install_mode = InstallMode::BasicUi;
        } else if (m == "quiet") {
            settings.install_mode = InstallMode::Quiet;
        } else {
            return std::unexpected(
                type_error("installMode", "\"passive\", \"basicUi\" or \"quiet\""));
        }
    }
    // Reached also when installMode is absent, since the two keys are independent.
    return read_strings(windows, "installerArgs", settings.installer_args);
}

// URL schemes are case-insensitive: "HTTPS://" is https too.
bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(std::string_view json_text) {
    json object;
    try {
        // Parsing malformed text throws; the later get calls follow a type check, so this is the
        // one step that needs the try block.
        object = json::parse(json_text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("invalid updater settings: ") + e.what());
    }
    if (!object.is_object()) return std::unexpected("the updater settings must be a JSON object");

    UpdaterSettings settings;
    if (auto r = read_strings(object, "endpoints", settings.endpoints); !r) {
        return std::unexpected(r.error());
    }

    auto pubkey = find_key(object, "pubkey");
    if (!pubkey) return std::unexpected(pubkey.error());
    if (*pubkey != nullptr) {
        if (!(*pubkey)->is_string()) return std::unexpected(type_error("pubkey", "a text"));
        settings.pubkey = (*pubkey)->get<std::string>();
    }
    if (auto r = read_windows(object, settings); !r) return std::unexpected(r.error());

    // Pairs each key with the address of the field it fills, so a new flag needs one more row. The
    // pointers refer to the local `settings`, which outlives the loop.
    const std::pair<std::string_view, bool*> flags[] = {
        {"dangerousInsecureTransportProtocol", &settings.dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", &settings.dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", &settings.dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", &settings.require_signed_version},
        {"allowDowngrades", &settings.allow_downgrades},
    };
    for (const auto& [key, target] : flags) {
        if (auto r = read_flag(object, key, *target); !r) return std::unexpected(r.error());
    }
    return settings;
}

std::expected<void, std::string> check_endpoints(const UpdaterSettings& settings) {
    if (settings.endpoints.empty()) {
        return std::unexpected("Updater does not have any endpoints set.");
    }
    // Lifts the scheme rule only; an empty list has already been refused above.
    if (settings.dangerous_insecure_transport_protocol) return {};
    for (const std::string& endpoint : settings.endpoints) {
        if (!is_https(endpoint)) {
            return std::unexpected(
                "The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return {};
}

}  // namespace talmira::updater
