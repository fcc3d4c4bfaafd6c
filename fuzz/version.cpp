// Release version texts, from the update manifest and from a signature's trusted comment.
// Up to three versions, one a line: each that parses must come back from its canonical text
// unchanged, and any that parse must order consistently, since the order decides whether an
// update is offered.
#include <array>
#include <compare>
#include <optional>

#include "fuzz_input.h"
#include "updater/semver.h"

namespace {

using talmira::updater::Version;

std::strong_ordering reversed(std::strong_ordering o) {
    return 0 <=> o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    std::string_view rest = input.text();

    std::array<std::optional<Version>, 3> versions;
    for (auto& slot : versions) {
        const std::string_view line = fuzz::take_line(rest);
        auto parsed = parse_version(line);
        if (!parsed) {
            fuzz::require(!parsed.error().empty(), "a refusal says why");
            continue;
        }
        const std::string text = to_string(*parsed);
        const auto again = parse_version(text);
        fuzz::require(again.has_value(), "the canonical text of a version parses", text);
        fuzz::require(*again == *parsed, "the canonical text parses to an equal version", text);
        fuzz::require(to_string(*again) == text, "the canonical text is a fixed point", text);
        fuzz::require(!text.starts_with('v'), "the canonical text has no leading 'v'", text);
        slot = std::move(*parsed);
    }

    for (const auto& a : versions) {
        if (!a) continue;
        fuzz::require((*a <=> *a) == 0, "a version equals itself");
        for (const auto& b : versions) {
            if (!b) continue;
            const auto ab = *a <=> *b;
            fuzz::require(ab == reversed(*b <=> *a), "the order is antisymmetric",
                          to_string(*a) + " / " + to_string(*b));
            fuzz::require((ab == 0) == (to_string(*a) == to_string(*b)),
                          "versions are equal exactly when their canonical texts are",
                          to_string(*a) + " / " + to_string(*b));
            for (const auto& c : versions) {
                if (!c) continue;
                if (ab <= 0 && (*b <=> *c) <= 0) {
                    fuzz::require((*a <=> *c) <= 0, "the order is transitive",
                                  to_string(*a) + " <= " + to_string(*b) + " <= " + to_string(*c));
                }
            }
        }
    }
    return 0;
}
