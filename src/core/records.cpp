/*
 * Converts the schedule, check status and entry kind to the words kept as text, and back. Each
 * to_text has a fallback word after its switch, and the lenient readers fall back to the matching
 * value, so the words written here read back as the same value. The words in both directions must
 * be changed together.
 */
#include "core/records.h"

namespace talmira {

std::string_view to_text(Schedule s) {
    switch (s) {
        case Schedule::weekly:
            return "weekly";
        case Schedule::monthly:
            return "monthly";
        case Schedule::daily:
            // Leaves the switch for the shared return below, so a value outside the enumeration
            // also yields "daily" instead of running off the end of the function.
            break;
    }
    return "daily";
}

std::string_view to_text(CheckStatus s) {
    switch (s) {
        case CheckStatus::ok:
            return "ok";
        case CheckStatus::warning:
            return "warning";
        case CheckStatus::error:
            return "error";
        case CheckStatus::pending:
            break;
    }
    return "pending";
}

std::string_view to_text(EntryKind k) {
    switch (k) {
        case EntryKind::heal:
            return "heal";
        case EntryKind::accept:
            return "accept";
        case EntryKind::check:
            break;
    }
    return "check";
}

EntryKind entry_kind_from_db_text(std::string_view text) {
    if (text == "heal") return EntryKind::heal;
    if (text == "accept") return EntryKind::accept;
    return EntryKind::check;
}

// Leans on the strict reader, so a new schedule word needs adding only there. The match is exact:
// "weekly" is read as weekly, but "Weekly" becomes daily.
Schedule schedule_from_db_text(std::string_view text) {
    return schedule_from_exact_text(text).value_or(Schedule::daily);
}

CheckStatus status_from_db_text(std::string_view text) {
    if (text == "ok") return CheckStatus::ok;
    if (text == "warning") return CheckStatus::warning;
    if (text == "error") return CheckStatus::error;
    // Reached by "pending" itself as well as by unknown text, so a damaged status never reads as
    // ok.
    return CheckStatus::pending;
}

std::optional<Schedule> schedule_from_exact_text(std::string_view text) {
    if (text == "daily") return Schedule::daily;
    if (text == "weekly") return Schedule::weekly;
    if (text == "monthly") return Schedule::monthly;
    return std::nullopt;
}

}  // namespace talmira
