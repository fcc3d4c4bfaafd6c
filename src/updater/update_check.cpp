/*
 * Decides whether the running build has a release to move to. The local refusals come first (build
 * kind, endpoint rules, version syntax), so `get` is not called when one of them applies.
 * fetch_manifest then yields an error, nothing, or a manifest with its raw text; from the last,
 * check_for_update picks the platform entry, compares the versions and moves the parts into a
 * FoundUpdate. No state is kept between calls.
 */
#include "updater/update_check.h"

#include "updater/endpoint_url.h"

namespace talmira::updater {
namespace {

struct FetchedManifest {
    ReleaseManifest manifest;
    std::string raw_json;
};

// Asks the endpoints in order. Nothing (no error) means an endpoint said "no update".
std::expected<std::optional<FetchedManifest>, std::string> fetch_manifest(
    const UpdaterSettings& settings, const Target& target, std::string_view current_version,
    const ManifestFetcher& get) {
    // Holds the latest transport or manifest-reading error; a later endpoint that gives an answer
    // makes it irrelevant.
    std::optional<std::string> last_error;
    for (const std::string& endpoint : settings.endpoints) {
        const std::string url = substitute_endpoint_variables(endpoint, current_version, target);
        FetchResult response = get(url);
        if (!response) {
            last_error = std::move(response.error());
            continue;
        }
        if (response->status == 204) return std::nullopt;
        // Leaves last_error alone: a timeout at the first endpoint and a 404 at the second report
        // the timeout, while two 404s give the generic text below.
        if (response->status < 200 || response->status > 299) continue;
        auto manifest = read_manifest(response->body);
        if (!manifest) {
            last_error = std::move(manifest.error());
            continue;
        }
        return FetchedManifest{std::move(*manifest), std::move(response->body)};
    }
    return std::unexpected(
        last_error.value_or("Could not fetch a valid release JSON from the remote"));
}

}  // namespace

bool updates_itself(const Target& target) {
    return target.installer_kind != "unknown";
}

std::expected<std::optional<FoundUpdate>, std::string> check_for_update(
    const UpdaterSettings& settings, const Target& target, std::string_view current_version,
    const ManifestFetcher& get) {
    if (!updates_itself(target)) return std::unexpected(std::string(kNotPackagedMessage));
    if (auto ok = check_endpoints(settings); !ok) return std::unexpected(ok.error());
    auto current = parse_version(current_version);
    if (!current) {
        return std::unexpected("invalid current version `" + std::string(current_version) +
                               "`: " + current.error());
    }

    auto fetched = fetch_manifest(settings, target, current_version, get);
    if (!fetched) return std::unexpected(fetched.error());
    if (!*fetched) return std::nullopt;
    ReleaseManifest& manifest = (*fetched)->manifest;

    // The platform entry is chosen before the versions are compared, so a manifest that
    // lacks this build is reported even when it offers nothing new.
    auto entry = choose_platform(manifest, target);
    if (!entry) return std::unexpected(entry.error());

    // With 1.2.0 running and 1.1.0 published, the release is offered only under allow_downgrades;
    // an equal version is offered in neither mode.
    const bool offered =
        settings.allow_downgrades ? manifest.version != *current : manifest.version > *current;
    if (!offered) return std::nullopt;

    // Members are initialised in the order written, so to_string reads manifest.version before the
    // next line moves it away.
    return FoundUpdate{
        .current_version = std::string(current_version),
        .version = to_string(manifest.version),
        .release_version = std::move(manifest.version),
        .date = std::move(manifest.pub_date),
        .body = std::move(manifest.notes),
        .raw_json = std::move((*fetched)->raw_json),
        .url = std::move(entry->url),
        .signature = std::move(entry->signature),
    };
}

}  // namespace talmira::updater
