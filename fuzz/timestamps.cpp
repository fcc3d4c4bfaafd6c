// RFC 3339 timestamps, as they come in a release manifest's `pub_date` and from the
// database. Whatever instant a text names must survive the trip through the application's
// own format, which is how it is stored and shown.
#include "base/time.h"
#include "fuzz_input.h"

namespace {

// Where the years 0000, 0001, 9999 and 10000 begin, in seconds since 1970 (UTC).
constexpr std::int64_t kYear0 = -62'167'219'200;
constexpr std::int64_t kYear1 = -62'135'596'800;
constexpr std::int64_t kYear9999 = 253'370'764'800;
constexpr std::int64_t kYear10000 = 253'402'300'800;

// Written so that the optimiser keeps the calls to reached() apart.
volatile int last_band;

[[gnu::noinline]] void reached(int band) {
    last_band = band;
}

// The formatting has no branch on how far an instant lies from the years four digits can
// write, so coverage alone would not lead there. Each band is its own edge instead: an
// input that reaches the first or last year is kept, and is then one step from beyond.
void note_band(talmira::Instant t) {
    if (t.seconds < kYear0) {
        reached(0);
    } else if (t.seconds < kYear1) {
        reached(1);
    } else if (t.seconds < kYear9999) {
        reached(2);
    } else if (t.seconds < kYear10000) {
        reached(3);
    } else {
        reached(4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira;
    const fuzz::Input input(data, size);
    const auto parsed = parse_rfc3339(input.text());
    if (!parsed) {
        fuzz::require(!parsed.error().empty(), "a refusal says why");
        return 0;
    }
    fuzz::require(parsed->nanos >= 0 && parsed->nanos < 1'000'000'000,
                  "the nanosecond part is below one second");
    note_band(*parsed);

    const std::string text = format_rfc3339(*parsed);
    const auto again = parse_rfc3339(text);
    fuzz::require(again.has_value(), "a parsed instant formats to text that parses", text);
    fuzz::require(*again == *parsed, "a parsed instant formats and parses to the same instant",
                  text);
    fuzz::require(format_rfc3339(*again) == text, "formatting is canonical", text);

    (void)format_date_dmy(*parsed);
    (void)whole_seconds_between(*parsed, *again);
    return 0;
}
