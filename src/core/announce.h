#pragma once
// How a finished check reaches the user outside the page's own calls: a desktop notification
// for a warning or an error, then the page event "backup-checked" with the backup's id.
// The shell implements the announcer; tests record what it is told.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/check_outcome.h"
#include "core/records.h"

namespace talmira {

inline constexpr std::string_view kBackupCheckedEvent = "backup-checked";
// A check whose outcome could not be written at all: {"backupId", "message"}. The page shows
// the message on the backup's card until the next "backup-checked" of that backup.
inline constexpr std::string_view kCheckFailedEvent = "check-failed";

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

// The title of the notification of a check whose outcome could not be written.
std::string unrecorded_title(std::string_view backup_name);

// Which causes of unrecorded checks were already notified, by backup: a check that cannot
// write its outcome fails again at every pass, and the user is told once per cause, until a
// check of that backup is recorded again. Safe on any thread.
class UnrecordedNotices {
  public:
    // True the first time `cause` comes for the backup (then it is remembered).
    bool first_time(std::string_view backup_id, std::string_view cause);
    void forget(std::string_view backup_id);

  private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> told_;
};

// A recorded outcome: its notification first (warning and error only), then
// "backup-checked". An outcome that could not be written: "check-failed" with its message,
// and a notification of its own the first time that cause comes (per `notices`). Called
// after the `Db` lock is released, on the check's thread; never fails its caller.
void announce_check(const CheckOutcome& outcome, const Backup& backup, CheckAnnouncer& announcer,
                    UnrecordedNotices* notices = nullptr);

}  // namespace talmira
