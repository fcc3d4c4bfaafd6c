#pragma once
// Semantic versions (semver.org 2.0) as releases are numbered: parsing, ordering and the
// canonical text. Unlike semver.org, build metadata takes part in the order as the last
// tie-break, so "1.0.0+1" is offered as an update over "1.0.0".
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after '-'
    std::vector<std::string> build;        // dot-separated identifiers after '+'

    // major, minor, patch numerically; a pre-release below its release; pre-release
    // identifiers one by one (numeric ones as numbers and below alphanumeric ones, a
    // shorter list below a longer one it begins); then build metadata the same way, none
    // below some. Equal only when the canonical texts are equal.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return std::is_eq(a <=> b); }
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; any leading 'v' characters are ignored. Numbers
// and numeric pre-release identifiers may not have leading zeros. The error says what is
// wrong with the text.
std::expected<Version, std::string> parse_version(std::string_view text);

// The canonical text, without a leading 'v'.
std::string to_string(const Version& version);

}  // namespace talmira::updater
