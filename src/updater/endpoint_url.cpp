/*
 * Fills the placeholders of an endpoint URL by one scan over its text. A table pairs each spelling
 * of a placeholder with its value; at each position the scan either emits a value and jumps over
 * the placeholder, or copies one character. Text that matches no pattern, an unknown placeholder
 * included, passes through unchanged.
 */
#include "updater/endpoint_url.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/percent_encode.h"

namespace talmira::updater {

std::string substitute_endpoint_variables(std::string_view url, std::string_view current_version,
                                          const Target& target) {
    // Kept as a named local because the tables below hold views of it, not copies.
    const std::string version = percent_encode(current_version);
    const std::array<std::pair<std::string_view, std::string_view>, 4> variables{{
        {"current_version", version},
        {"target", target.os},
        {"arch", target.arch},
        {"bundle_type", target.installer_kind},
    }};
    std::vector<std::pair<std::string, std::string_view>> patterns;
    for (const auto& [name, value] : variables) {
        const std::string n(name);
        patterns.emplace_back("{{" + n + "}}", value);
        patterns.emplace_back("%7B%7B" + n + "%7D%7D", value);
        patterns.emplace_back("%7b%7b" + n + "%7d%7d", value);
    }

    // One left-to-right pass, so a substituted value is never scanned again.
    std::string out;
    out.reserve(url.size());
    std::size_t pos = 0;
    while (pos < url.size()) {
        const auto hit = std::ranges::find_if(
            patterns, [&](const auto& p) { return url.substr(pos).starts_with(p.first); });
        if (hit == patterns.end()) {
            out += url[pos++];
        } else {
            // For arch "x86_64", "a/{{arch}}" copies two characters, then emits the value and
            // moves `pos` from 2 to 10.
            out += hit->second;
            pos += hit->first.size();
        }
    }
    return out;
}

}  // namespace talmira::updater
