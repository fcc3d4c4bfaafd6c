/*
 * Converts between instants counted in UTC from 1970 and the texts the application reads and
 * writes. Formatting splits an instant with civil_from_seconds; parsing checks each field and goes
 * back through days_from_civil, so the two must stay exact inverses. parse_stored_time builds on
 * parse_rfc3339 and then demands the shape format_rfc3339 writes, so a change to that shape has to
 * be made in both. Only format_local_time depends on the computer's time zone.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/utf8.h"

namespace talmira {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm); valid
// far beyond any year a timestamp text can carry.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end of its year and shifts no
    // later month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down first: January of year 0
    // counts as year -1 and must land in era -1, with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives
    // 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

constexpr Civil civil_from_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Rounds the day down for times before 1970: -1 second becomes day -1 with 86399 seconds left,
    // which is 23:59:59 on 1969-12-31.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // The corrections take out the leap days before dividing. On an era's last day, 146096, they
    // leave 145999 and so year 399, where a plain division by 365 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0: day 306 gives mp 10, which is 1 January, and the year then
    // goes up by one.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    const auto r = static_cast<unsigned>(rem);
    return {y, m, d, r / 3600, r % 3600 / 60, r % 60};
}

// Reads exactly n decimal digits, refusing signs and spaces, and leaves `out` untouched on
// failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    out = v;
    return true;
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Instant now_instant() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::int64_t s = ns / kNanosPerSecond;
    std::int64_t n = ns % kNanosPerSecond;
    // Keeps the nanoseconds non-negative before 1970: -1 ns becomes second -1 with 999999999 ns.
    if (n < 0) {
        n += kNanosPerSecond;
        --s;
    }
    return {s, static_cast<std::int32_t>(n)};
}

std::string now_rfc3339() {
    return format_rfc3339(now_instant());
}

std::string format_rfc3339(Instant t) {
    const Civil c = civil_from_seconds(t.seconds);
    char buf[64];
    int len =
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u",
                      static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    const auto n = static_cast<unsigned>(t.nanos);
    if (n != 0) {
        // The shortest of the three widths that loses nothing: 120000000 ns is written ".120",
        // 1500000 ns ".001500" and 1500 ns ".000001500".
        if (n % 1'000'000 == 0) {
            len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%03u",
                                 n / 1'000'000);
        } else if (n % 1'000 == 0) {
            len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%06u",
                                 n / 1'000);
        } else {
            len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%09u", n);
        }
    }
    return std::string(buf, static_cast<std::size_t>(len)) + "+00:00";
}

std::expected<Instant, std::string> parse_rfc3339(std::string_view s) {
    auto fail = [&](const char* what) {
        return std::unexpected(std::string("invalid RFC 3339 date-time (") + what +
                               "): " + quote_input(s));
    };
    unsigned year, month, day, hour, minute, second;
    // The length test must come before the direct indexing here and in the two checks below, which
    // reach no further than the 19th character.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return fail("date");
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("date-time separator");
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return fail("time");
    // The month is checked first because days_in_month uses it as an array index. 2024-02-29
    // passes, 2023-02-29 does not.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return fail("date out of range");
    // A leap second (60) is accepted and folded into the next second.
    if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // The first digit is worth 100000000 ns. After nine digits the scale has fallen to 0, so
        // further ones are consumed but add nothing, and the sum stays below one second.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return fail("fraction");
    }
    std::int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        unsigned oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return fail("offset");
        offset = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        pos += 6;
    } else {
        return fail("missing offset");
    }
    if (pos != s.size()) return fail("trailing characters");

    // The offset is subtracted because it says how far local time is ahead: 12:00+03:00 is 09:00
    // in UTC. A second of 60 simply carries over into the next minute.
    const std::int64_t secs =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    // In UTC (after the offset or a leap second) the instant must still have a four-digit
    // year, or its text would neither parse again nor sort with the others.
    constexpr std::int64_t kFirst = days_from_civil(0, 1, 1) * 86400;
    constexpr std::int64_t kEnd = days_from_civil(10000, 1, 1) * 86400;
    if (secs < kFirst || secs >= kEnd) return fail("outside the years 0000 to 9999 in UTC");
    return Instant{secs, static_cast<std::int32_t>(nanos)};
}

std::optional<Instant> parse_stored_time(std::string_view text) {
    auto t = parse_rfc3339(text);
    if (!t) return std::nullopt;
    // A successful parse guarantees at least 20 characters, so the fixed positions read below
    // exist.
    constexpr std::string_view kUtc = "+00:00";
    // What format_rfc3339 never writes: another separator or offset, a leap second, or a
    // fraction longer than the value needs.
    if (text[10] != 'T' || !text.ends_with(kUtc) || text.substr(17, 2) == "60") return std::nullopt;
    const auto n = static_cast<unsigned>(t->nanos);
    // Derives the one length the value may have: ".120" needs 3 digits and 29 characters in all,
    // so ".12" is refused, and so is ".000", whose value needs no fraction.
    const std::size_t digits = n == 0 ? 0 : n % 1'000'000 == 0 ? 3 : n % 1'000 == 0 ? 6 : 9;
    const std::size_t length = 19 + (digits ? digits + 1 : 0) + kUtc.size();
    if (text.size() != length) return std::nullopt;
    return *t;
}

std::string format_date_dmy(Instant t) {
    const Civil c = civil_from_seconds(t.seconds);
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", c.day, c.month,
                                  static_cast<long long>(c.year));
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string format_local_time(Instant t) {
    const auto seconds = static_cast<std::time_t>(t.seconds);
    std::tm local{};
#ifdef _WIN32
    const bool converted = seconds == t.seconds && ::localtime_s(&local, &seconds) == 0;
#else
    // The comparison catches a time_t too narrow for the instant, which would otherwise show a
    // wrong date.
    const bool converted = seconds == t.seconds && ::localtime_r(&seconds, &local) != nullptr;
#endif
    char buf[48];
    if (converted && std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &local) != 0) return buf;
    const Civil c = civil_from_seconds(t.seconds);
    const int len = std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld %02u:%02u", c.day, c.month,
                                  static_cast<long long>(c.year), c.hour, c.minute);
    return std::string(buf, static_cast<std::size_t>(len));
}

std::int64_t whole_seconds_between(Instant from, Instant to) {
    // Work in nanoseconds split across two fields so that no instant overflows.
    std::int64_t s = to.seconds - from.seconds;
    std::int64_t n = static_cast<std::int64_t>(to.nanos) - from.nanos;
    // The nanosecond parts differ by less than a second, so one step toward zero is enough: from
    // 10.9 to 12.1 s is 2 and n negative, giving 1; the other way round gives -1.
    if (s > 0 && n < 0) {
        --s;
    } else if (s < 0 && n > 0) {
        ++s;
    }
    return s;
}

}  // namespace talmira
