#include "core/announce.h"

#include <algorithm>

#include "core/check_run.h"
#include "core/count_text.h"
#include "core/wire.h"

namespace talmira {

std::string notification_title(CheckStatus status, std::string_view backup_name) {
    switch (status) {
        case CheckStatus::warning:
            return "Стоит проверить бэкап «" + std::string(backup_name) + "»";
        case CheckStatus::error:
            return "Проблема с бэкапом «" + std::string(backup_name) + "»";
        default:
            return {};
    }
}

std::string notification_body(const CheckOutcome& outcome) {
    const auto& changed = outcome.changed_files;
    if (changed.empty() || !outcome.findings) return outcome.run.message;
    // The changed files are named after the piece that counts them: the first by name, and
    // how many more.
    std::string names = ": " + *std::ranges::min_element(changed);
    if (changed.size() > 1)
        names += " и ещё " + digits_text(static_cast<long long>(changed.size() - 1));
    return verdict_message(*outcome.findings, outcome.run.reasons, names);
}

std::string unrecorded_title(std::string_view backup_name) {
    return "Тальмира не может записать результат проверки «" + std::string(backup_name) + "»";
}

bool UnrecordedNotices::first_time(std::string_view backup_id, std::string_view cause) {
    const std::lock_guard lock(mutex_);
    auto at = told_.find(backup_id);
    if (at != told_.end() && at->second == cause) return false;
    told_.insert_or_assign(std::string(backup_id), std::string(cause));
    return true;
}

void UnrecordedNotices::forget(std::string_view backup_id) {
    const std::lock_guard lock(mutex_);
    if (auto at = told_.find(backup_id); at != told_.end()) told_.erase(at);
}

namespace {

// Nothing of the run is in the database: the page hears the failure itself, and the user
// is told by a notification, once per cause, since the scheduler will try again and again.
void announce_unrecorded(const CheckOutcome& outcome, const Backup& backup,
                         CheckAnnouncer& announcer, UnrecordedNotices* notices) {
    const std::string cause = outcome.failure.value_or(outcome.run.message);
    if (!notices || notices->first_time(backup.id, cause)) {
        try {
            announcer.show_notification(unrecorded_title(backup.name), outcome.run.message);
        } catch (...) {
        }
    }
    try {
        announcer.emit_event(
            kCheckFailedEvent,
            dump_compact(Json{{"backupId", backup.id}, {"message", outcome.run.message}}));
    } catch (...) {
    }
}

}  // namespace

void announce_check(const CheckOutcome& outcome, const Backup& backup, CheckAnnouncer& announcer,
                    UnrecordedNotices* notices) {
    if (outcome.unrecorded) {
        announce_unrecorded(outcome, backup, announcer, notices);
        return;
    }
    if (notices) notices->forget(backup.id);
    // A run that could not use its database found nothing to warn about; its card says why.
    if (!outcome.failure &&
        (outcome.run.status == CheckStatus::warning || outcome.run.status == CheckStatus::error)) {
        try {
            announcer.show_notification(notification_title(outcome.run.status, backup.name),
                                        notification_body(outcome));
        } catch (...) {
            // A notification the desktop cannot take is lost; the event still goes out.
        }
    }
    try {
        announcer.emit_event(kBackupCheckedEvent, dump_compact(Json(backup.id)));
    } catch (...) {
    }
}

}  // namespace talmira
