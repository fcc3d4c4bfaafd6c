// The release manifest an update endpoint answers, read as the app reads it, then the
// entry for a build chosen from it.
#include <array>

#include "base/time.h"
#include "fuzz_input.h"
#include "updater/manifest.h"

// Reads the input as a manifest and stops at a refusal, which must carry a reason. An accepted
// manifest is checked for its shape and date, then an entry is chosen for several targets and
// compared with a lookup done here independently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    const auto manifest = read_manifest(input.text());
    if (!manifest) {
        fuzz::require(!manifest.error().empty(), "a refusal says why");
        return 0;
    }
    // Comparing the two flags with != fails both when neither form is present and when both are.
    fuzz::require(manifest->platforms.has_value() != manifest->single.has_value(),
                  "a manifest has either platforms or one top-level entry");
    fuzz::require(!manifest->pub_date || talmira::parse_rfc3339(*manifest->pub_date).has_value(),
                  "a kept pub_date is RFC 3339");

    const std::array<Target, 4> targets = {
        current_target(),
        Target{"windows", "x86_64", "msi"},
        Target{"linux", "x86_64", "deb"},
        Target{"linux", "aarch64", "appimage"},
    };
    for (const Target& target : targets) {
        const auto entry = choose_platform(*manifest, target);
        // A single top-level entry has no keys to compare against, so only the call itself is
        // exercised.
        if (!entry || !manifest->platforms) continue;
        bool listed = false;
        for (const auto& key : platform_keys(target)) {
            const auto it = manifest->platforms->find(key);
            if (it == manifest->platforms->end()) continue;
            listed = it->second.url == entry->url && it->second.signature == entry->signature;
            // The first key found decides, even on a mismatch: a match under a later key must not
            // pass.
            break;
        }
        fuzz::require(listed, "the chosen entry is the most specific one listed for the target");
    }
    return 0;
}
