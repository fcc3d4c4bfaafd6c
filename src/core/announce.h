#pragma once
// How a finished check reaches the user outside the page's own calls: a desktop notification
// for a warning or an error, then the page event "backup-checked" with the backup's id.
// The shell implements the announcer; tests record what it is told.
#include <string>
#include <string_view>

#include "core/check_outcome.h"
#include "core/records.h"

namespace talmira {

inline constexpr std::string_view kBackupCheckedEvent = "backup-checked";

class CheckAnnouncer {
  public:
    virtual ~CheckAnnouncer() = default;
    // Hands a notification to the desktop; whether it is shown is not reported.
    virtual void show_notification(const std::string& title, const std::string& body) = 0;
    // Sends a named event with a JSON payload to every window.
    virtual void emit_event(std::string_view name, const std::string& payload_json) = 0;
};

// The notification title for a verdict, or empty for ok.
std::string notification_title(CheckStatus status, std::string_view backup_name);

// The notification body: the outcome's message, with the first changed file (in path order)
// named after the changed-files piece, and "и ещё N" for the others.
std::string notification_body(const CheckOutcome& outcome);

// Notification first (warning and error only), then the event. Called after the `Db` lock is
// released, on the check's thread; never fails its caller.
void announce_check(const CheckOutcome& outcome, const Backup& backup, CheckAnnouncer& announcer);

}  // namespace talmira
