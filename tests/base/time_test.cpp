/*
 * Checks the conversion between an instant, held as seconds since 1970 plus nanoseconds, and its
 * texts: RFC 3339, a day-first date and local time to the minute. The tables pair instants with
 * literal texts, and the first test runs its rows through formatter and parser, so that the two
 * are held to each other as well as to the literal. The order test relies on the format alone,
 * comparing texts as plain strings. Local time depends on TZ, which belongs to the whole process,
 * so that test changes it through a guard object that restores the old value.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace talmira {
namespace {

// 2024-11-05T08:30:00Z
constexpr std::int64_t kNov5 = 1730795400;

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 250'125'000 fits
// in six, while 250'125'300 needs nine.
TEST(Timestamp, FractionDigitsFollowTheNanoseconds) {
    struct Case {
        Instant t;
        const char* text;
    } cases[] = {
        {{kNov5, 0}, "2024-11-05T08:30:00+00:00"},
        {{kNov5, 250'000'000}, "2024-11-05T08:30:00.250+00:00"},
        {{kNov5, 250'125'000}, "2024-11-05T08:30:00.250125+00:00"},
        {{kNov5, 250'125'300}, "2024-11-05T08:30:00.250125300+00:00"},
        {{kNov5, 1}, "2024-11-05T08:30:00.000000001+00:00"},
        {{0, 0}, "1970-01-01T00:00:00+00:00"},
        // before 1970: negative seconds, non-negative nanoseconds
        {{-1, 500'000'000}, "1969-12-31T23:59:59.500+00:00"},
        {{-11644473600, 0}, "1601-01-01T00:00:00+00:00"},
        {{951782400, 0}, "2000-02-29T00:00:00+00:00"},
        {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.t), c.text);
        auto back = parse_rfc3339(c.text);
        // Stops here on a parse error, because the next line dereferences the result.
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.t) << c.text;
    }
}

// This works because '+' sorts before '.' and before the digits in ASCII: "00+00:00" comes before
// "00.000000001+00:00", and ".250+" before ".250000100+". A final "Z" would sort after both and
// break it.
TEST(Timestamp, TextOrderIsTimeOrder) {
    // Neighbouring instants whose texts differ in fraction length must still sort correctly.
    const Instant instants[] = {
        {-1, 0},
        {-1, 1},
        {0, 0},
        {0, 1},
        {0, 1'000},
        {0, 1'000'000},
        {0, 100'000'000},
        {0, 100'000'001},
        {0, 120'000'000},
        {0, 999'999'999},
        {1, 0},
        {kNov5, 250'000'000},
        {kNov5, 250'000'100},
        {kNov5, 250'100'000},
        {kNov5 + 1, 0},
    };
    // Comparing neighbours is enough, since the order is transitive; the strict comparison also
    // fails when two instants share one text.
    for (std::size_t i = 0; i + 1 < std::size(instants); ++i) {
        const auto a = format_rfc3339(instants[i]);
        const auto b = format_rfc3339(instants[i + 1]);
        EXPECT_LT(a, b);
    }
}

TEST(Timestamp, NowIsUtcWithPlusZeroOffset) {
    const auto a = now_rfc3339();
    const auto b = now_rfc3339();
    EXPECT_TRUE(a.ends_with("+00:00"));
    // Equality is allowed, as both calls may read the same clock value.
    EXPECT_LE(a, b);
    ASSERT_TRUE(parse_rfc3339(a));
}

TEST(Timestamp, ParsesAnyOffsetAndRejectsMalformedText) {
    // The offset is subtracted to get UTC: 11:30 at +03:00 and 03:00 at -05:30 are both 08:30.
    EXPECT_EQ(parse_rfc3339("2024-11-05T11:30:00+03:00").value(), (Instant{kNov5, 0}));
    EXPECT_EQ(parse_rfc3339("2024-11-05T03:00:00-05:30").value(), (Instant{kNov5, 0}));
    EXPECT_EQ(parse_rfc3339("2024-11-05T08:30:00Z").value(), (Instant{kNov5, 0}));
    EXPECT_EQ(parse_rfc3339("2024-11-05t08:30:00.5z").value(), (Instant{kNov5, 500'000'000}));
    // Digits past the ninth are accepted though an instant cannot hold them. The tenth is a 1
    // here, so cutting and rounding would agree.
    EXPECT_EQ(parse_rfc3339("2024-11-05T08:30:00.1234567891+00:00").value(),
              (Instant{kNov5, 123'456'789}));
    // In the last group the fields look plausible but UTC leaves the four-digit years:
    // 23:59:59.999 at -00:39 is 00:38:59.999 on the first day of year 10000.
    for (const char* bad :
         {"", "yesterday", "2024-11-05", "2024-11-05T08:30:00", "2024-13-01T00:00:00Z",
          "2023-02-29T00:00:00Z", "2024-11-05T24:00:00Z", "2024-11-05T08:30:00.Z",
          "2024-11-05T08:30:00+0300", "2024-11-05T08:30:00Z ", "2024/11/05T08:30:00Z",
          // a year of five digits, or before year 0, once in UTC (found by fuzzing)
          "9999-12-31T23:59:60Z", "9999-12-31T23:59:59.999-00:39", "0000-01-01T00:00:00+00:01"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
    // The edges themselves format back to what parses.
    for (const char* edge : {"9999-12-31T23:59:59.999999999Z", "0000-01-01T00:00:00Z"})
        EXPECT_EQ(parse_rfc3339(format_rfc3339(parse_rfc3339(edge).value())), parse_rfc3339(edge))
            << edge;
}

TEST(Timestamp, DateAndElapsedSeconds) {
    EXPECT_EQ(format_date_dmy({kNov5, 0}), "05.11.2024");
    // One second before 1970 belongs to the previous day, so the day must be rounded down, not
    // toward zero.
    EXPECT_EQ(format_date_dmy({-1, 0}), "31.12.1969");
    // Whole seconds truncated toward zero in both directions.
    EXPECT_EQ(whole_seconds_between({0, 900'000'000}, {2, 0}), 1);
    EXPECT_EQ(whole_seconds_between({0, 0}, {2, 0}), 2);
    // The difference is -1.1 seconds, which gives -1; rounding down would give -2.
    EXPECT_EQ(whole_seconds_between({2, 0}, {0, 900'000'000}), -1);
    EXPECT_EQ(whole_seconds_between({0, 500'000'000}, {0, 100'000'000}), 0);
}

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        // The old value is copied before set() runs, because changing the environment may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(zone);
    }
    ~TimeZone() { set(old_ ? old_->c_str() : nullptr); }

  private:
    // A null zone removes the variable; on Windows an empty value does that. The C library must
    // then reread TZ through tzset.
    static void set(const char* zone) {
#ifdef _WIN32
        ::_putenv_s("TZ", zone ? zone : "");
        ::_tzset();
#else
        if (zone) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
#endif
    }
    // Empty when TZ was not set at all, so that the destructor removes it again instead of leaving
    // an empty value.
    std::optional<std::string> old_;
};

// Zones without summer time: the C library of Windows reads only the offset of a TZ rule.
TEST(Timestamp, LocalTimeIsTheComputersZone) {
    // A TZ rule counts westward, so "MSK-3" is three hours ahead of UTC: 09:30 becomes 12:30. For
    // "EST5" the instant is 23:30 UTC on the 13th, which gives 18:30 that day.
    constexpr std::int64_t kDec14 = 1797240600;  // 2026-12-14T09:30:00Z
    struct Case {
        const char* zone;
        Instant t;
        const char* text;
    } cases[] = {
        {"MSK-3", {kDec14, 0}, "14.12.2026 12:30"},
        {"UTC0", {kDec14, 999'000'000}, "14.12.2026 09:30"},
        {"EST5", {kDec14 - 10 * 3600, 0}, "13.12.2026 18:30"},
        {"UTC0", {0, 0}, "01.01.1970 00:00"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the old zone is back before the next case sets its
        // own.
        const TimeZone zone(c.zone);
        EXPECT_EQ(format_local_time(c.t), c.text) << c.zone;
    }
}

}  // namespace
}  // namespace talmira
