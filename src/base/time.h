#pragma once
// Timestamps as the application stores and exchanges them: RFC 3339 text in UTC with the
// offset written "+00:00" and a fraction of 0, 3, 6 or 9 digits. Texts of this shape order
// as strings in the same order as the instants they name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talmira {

// A point in time: whole seconds since 1970-01-01T00:00:00Z (negative before) and a
// non-negative nanosecond part below one second.
struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    friend auto operator<=>(const Instant&, const Instant&) = default;
};

// An instant or none, in the room of an Instant: a flag beside it would cost each of a
// million stored rows eight bytes more.
class OptionalInstant {
  public:
    OptionalInstant() = default;
    OptionalInstant(std::nullopt_t) {}
    OptionalInstant(Instant t) : seconds_(t.seconds), nanos_(t.nanos) {}
    OptionalInstant(const std::optional<Instant>& t) {
        if (t) *this = *t;
    }

    bool has_value() const { return nanos_ >= 0; }
    explicit operator bool() const { return has_value(); }
    Instant operator*() const { return {seconds_, nanos_}; }
    friend bool operator==(const OptionalInstant&, const OptionalInstant&) = default;

  private:
    std::int64_t seconds_ = 0;
    std::int32_t nanos_ = -1;  // below 0: none
};

// The current UTC time at the clock's finest resolution.
Instant now_instant();

// The current UTC time as timestamp text.
std::string now_rfc3339();

// Timestamp text for an instant: fraction omitted when the nanoseconds are 0, 3 digits for
// whole milliseconds, 6 for whole microseconds, otherwise 9; always "+00:00".
std::string format_rfc3339(Instant t);

// Parses an RFC 3339 date-time with any offset ("Z" or "+hh:mm"/"-hh:mm") and any number of
// fraction digits (digits past the ninth are dropped). The error names what is wrong.
std::expected<Instant, std::string> parse_rfc3339(std::string_view text);

// The instant of a text exactly as format_rfc3339 writes it; none for any other text, even
// one that names the same instant. Two such texts are equal exactly when their instants are.
std::optional<Instant> parse_stored_time(std::string_view text);

// The UTC calendar date of an instant as "dd.mm.yyyy".
std::string format_date_dmy(Instant t);

// The instant as the computer's clock shows it, in its own time zone: "14.12.2026 12:30".
// An instant the system cannot convert is shown in UTC the same way.
std::string format_local_time(Instant t);

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
std::int64_t whole_seconds_between(Instant from, Instant to);

}  // namespace talmira
