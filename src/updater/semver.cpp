/*
 * Turns version text into a Version, orders two of them and writes one back as text. parse_version
 * cuts off the build section, then the pre-release, until only the three numbers remain; helpers
 * check each piece, and the first error found is returned. Comparison walks the parts from major
 * to build and stops at the first difference. Identifiers are stored as text and treated as
 * numbers only while comparing, so to_string can give them back unchanged.
 */
#include "updater/semver.h"

#include "base/utf8.h"

#include <algorithm>
#include <charconv>

namespace talmira::updater {
namespace {

// Empty text needs its own test because all_of is true for an empty range. It is what makes the
// missing number in "1..2" fail as not a number.
bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
    if (!is_digits(part)) {
        return std::unexpected("the " + std::string(what) + " version number `" +
                               quote_input(part) + "` is not a number");
    }
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected("the " + std::string(what) + " version number `" +
                               quote_input(part) + "` has a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only digits get this far, so a failure means the value does not fit 64 bits:
    // 18446744073709551615 is accepted and 18446744073709551616 is not.
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return std::unexpected("the " + std::string(what) + " version number `" +
                               quote_input(part) + "` is too large");
    }
    return value;
}

// Splits a pre-release or build section into its identifiers; numeric pre-release
// identifiers must not carry leading zeros (build identifiers may).
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view section,
                                                                       std::string_view what,
                                                                       bool reject_leading_zero) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = section.find('.', start);
        // On the last identifier `dot` is npos, and npos - start is still at least the remaining
        // length, so substr stops at the section's end. For "rc.1" the pieces start at 0 and 3;
        // for "rc." the second piece starts at the end and is refused as empty.
        const std::string_view id = section.substr(start, dot - start);
        if (id.empty()) {
            return std::unexpected("empty identifier in the " + std::string(what));
        }
        if (!std::ranges::all_of(id, is_identifier_char)) {
            return std::unexpected("invalid character in the " + std::string(what) +
                                   " identifier `" + quote_input(id) + "`");
        }
        // A lone "0" and mixed identifiers such as "01a" stay legal; only all-digit ones of two or
        // more characters are affected.
        if (reject_leading_zero && is_digits(id) && id.size() > 1 && id.front() == '0') {
            return std::unexpected("the " + std::string(what) + " identifier `" + quote_input(id) +
                                   "` has a leading zero");
        }
        identifiers.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return identifiers;
}

// Numeric identifiers compare as numbers of any size: without their leading zeros, the
// shorter digit string is the smaller number. Equal numbers with different leading zeros
// (possible only in build metadata) fall back to the text so the order stays total.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // An identifier of zeros only gives npos, capped at the size, and trims to an empty string
        // that ranks below every other number. "007" and "10" trim to "7" and "10", and length 1
        // against 2 makes the first one smaller.
        const std::string_view a_trim = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view b_trim = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (auto c = a_trim.size() <=> b_trim.size(); c != 0) return c;
        // With equal lengths, text order of digits is also their numeric order.
        if (auto c = a_trim <=> b_trim; c != 0) return c;
        return a <=> b;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

// The first differing pair decides, and length counts only when the shared part is equal: "rc"
// ranks below "rc.1", yet "rc.2" ranks above "rc.1.5".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

// The dot is added once `out` has text, not by position, which relies on no identifier being
// empty; parse_identifiers ensures that.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below the release itself.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Here both versions have a pre-release or neither does. Two empty lists compare equal, which
    // passes the decision on to the build metadata.
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    // Build metadata: none ranks below some, which compare_identifiers already gives.
    return compare_identifiers(a.build, b.build);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    std::string_view rest = text.substr(std::min(text.find_first_not_of('v'), text.size()));
    if (rest.empty()) return std::unexpected("empty version text");

    Version v;
    std::string_view build;
    // The build section must go before the search for '-', since build identifiers may contain
    // one: in "1.0.0+a-b" the dash would otherwise start a pre-release "b".
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (build.empty()) return std::unexpected("empty build metadata after `+`");
    }
    std::string_view pre;
    // The first dash starts the pre-release and later ones belong to it, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty()) return std::unexpected("empty pre-release after `-`");
    }

    const auto dot1 = rest.find('.');
    // A missing first dot is passed on as npos, because searching from npos + 1 would wrap round
    // to 0. In "1.20.3" the dots are at 1 and 4, so the minor number is 4 - 1 - 1 = 2 characters
    // from index 2.
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos) {
        return std::unexpected("`" + quote_input(text) + "` is not of the form MAJOR.MINOR.PATCH");
    }
    auto major = parse_number(rest.substr(0, dot1), "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(rest.substr(dot2 + 1), "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;

    // Empty means the section was absent, as a '-' or '+' with nothing after it has already failed
    // above.
    if (!pre.empty()) {
        auto ids = parse_identifiers(pre, "pre-release", true);
        if (!ids) return std::unexpected(ids.error());
        v.pre_release = std::move(*ids);
    }
    if (!build.empty()) {
        auto ids = parse_identifiers(build, "build metadata", false);
        if (!ids) return std::unexpected(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

// For a parsed version this gives the input back without its leading 'v' characters, since numbers
// with leading zeros were refused and identifiers are kept as written.
std::string to_string(const Version& version) {
    std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.patch);
    if (!version.pre_release.empty()) out += "-" + join(version.pre_release);
    if (!version.build.empty()) out += "+" + join(version.build);
    return out;
}

}  // namespace talmira::updater
