#include "core/announce.h"

#include "core/wire.h"

namespace talmira {

std::string notification_title(CheckStatus status, std::string_view backup_name) {
    switch (status) {
        case CheckStatus::warning:
            return "Стоит проверить бэкап «" + std::string(backup_name) + "»";
        case CheckStatus::error: return "Проблема с бэкапом «" + std::string(backup_name) + "»";
        default: return {};
    }
}

void announce_check(const CheckOutcome& outcome, const Backup& backup, CheckAnnouncer& announcer) {
    // A run that could not use its database found nothing to warn about; its card says why.
    if (!outcome.failure &&
        (outcome.status == CheckStatus::warning || outcome.status == CheckStatus::error)) {
        try {
            announcer.show_notification(notification_title(outcome.status, backup.name),
                                        outcome.message);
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
