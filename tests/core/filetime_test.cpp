/*
 * Checks the conversion of Windows file times, 100 ns ticks since 1601, into seconds and
 * nanoseconds since 1970, then feeds the result to format_rfc3339(), so that the pair and its text
 * are held to the same moment.
 */
#include "platform/filetime.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/time.h"

namespace talmira::platform {
namespace {

// The ticks from 1601 to 1970: 11'644'473'600 seconds of 10'000'000 ticks.
constexpr std::uint64_t k1970 = 116'444'736'000'000'000;

TEST(FileTime, TicksBecomeUnixSecondsAndNanos) {
    // A time one tick more than a second before 1970 shows the rounding: -10'000'001 ticks floor
    // to -2 seconds and leave 9'999'999 ticks, which are 999'999'900 ns.
    struct Case {
        std::uint64_t ticks;
        FileTime time;
        const char* text;  // nullptr: beyond what the timestamp text can show
    } cases[] = {
        {k1970, {0, 0}, "1970-01-01T00:00:00+00:00"},
        {k1970 + 1, {0, 100}, "1970-01-01T00:00:00.000000100+00:00"},
        {k1970 + 10'000'000, {1, 0}, "1970-01-01T00:00:01+00:00"},
        {133486382450000000, {1704164645, 0}, "2024-01-02T03:04:05+00:00"},
        {133864180131234567, {1741944413, 123456700}, "2025-03-14T09:26:53.123456700+00:00"},
        // before 1970: floor division, so the nanoseconds stay non-negative
        {k1970 - 1, {-1, 999'999'900}, "1969-12-31T23:59:59.999999900+00:00"},
        {k1970 - 5'000'000, {-1, 500'000'000}, "1969-12-31T23:59:59.500+00:00"},
        {k1970 - 10'000'000, {-1, 0}, "1969-12-31T23:59:59+00:00"},
        {k1970 - 10'000'001, {-2, 999'999'900}, "1969-12-31T23:59:58.999999900+00:00"},
        {0, {-11'644'473'600, 0}, "1601-01-01T00:00:00+00:00"},
        {std::numeric_limits<std::uint64_t>::max(), {1'833'029'933'770, 955'161'500}, nullptr},
    };
    for (const auto& c : cases) {
        const FileTime got = from_filetime_ticks(c.ticks);
        EXPECT_EQ(got, c.time) << c.ticks << " gave " << got.seconds << " s " << got.nanos;
        if (c.text) {
            EXPECT_EQ(format_rfc3339(Instant{got.seconds, got.nanos}), c.text);
        }
    }
}

}  // namespace
}  // namespace talmira::platform
