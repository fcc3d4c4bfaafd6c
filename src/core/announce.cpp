#include "core/announce.h"

#include <algorithm>

#include "core/check_run.h"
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
    std::string body = outcome.message;
    const auto& changed = outcome.changed_files;
    if (changed.empty()) return body;
    const std::string piece = changed_piece(outcome.files_changed_unexpectedly);
    const auto at = body.find(piece);
    if (at == std::string::npos) return body;
    std::string names = ": " + *std::ranges::min_element(changed);
    if (changed.size() > 1) names += " и ещё " + std::to_string(changed.size() - 1);
    body.insert(at + piece.size(), names);
    return body;
}

void announce_check(const CheckOutcome& outcome, const Backup& backup, CheckAnnouncer& announcer) {
    // A run that could not use its database found nothing to warn about; its card says why.
    if (!outcome.failure &&
        (outcome.status == CheckStatus::warning || outcome.status == CheckStatus::error)) {
        try {
            announcer.show_notification(notification_title(outcome.status, backup.name),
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
