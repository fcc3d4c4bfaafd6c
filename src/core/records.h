#pragma once
// The plain records that the store, the check run, the scheduler, the commands and the page
// exchange. Records are values: they own their texts and hold no reference to the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reason.h"

namespace talmira {

enum class Schedule { daily, weekly, monthly };
enum class CheckStatus { ok, warning, error, pending };
// What a history entry records: a check (or a full verification), the restoration of damaged
// files from good copies, or the user's taking their changed content as good; the last two
// change the verdict without looking at the folder.
enum class EntryKind { check, heal, accept };

std::string_view to_text(Schedule s);
std::string_view to_text(CheckStatus s);
std::string_view to_text(EntryKind k);
// Anything unknown is a check: entries were all checks before there were other kinds.
EntryKind entry_kind_from_db_text(std::string_view text);

// Lenient reads of database text: anything unknown is daily / pending.
Schedule schedule_from_db_text(std::string_view text);
CheckStatus status_from_db_text(std::string_view text);

// Strict read, for values that come from the page: only the three exact words.
std::optional<Schedule> schedule_from_exact_text(std::string_view text);

struct Backup {
    std::string id;
    std::string name;
    std::string path;
    Schedule schedule = Schedule::daily;
    std::string created_at;
    std::optional<std::string> last_check_at;
    CheckStatus last_status = CheckStatus::pending;
    std::optional<std::string> last_message;
    std::vector<std::string> exclude = {};  // patterns of files left out (see exclusion.h)
    // Where the backup's runs are told to a monitor (see ping.h), or empty; and why the last
    // delivery there failed, until one succeeds.
    std::string ping_url = {};
    std::optional<std::string> ping_failure = {};
    Reasons last_reasons = {};  // of the last check (reason.h); none for ok or never checked
    // Files are only ever added to this backup (dated archives, a repository's data): a known
    // file whose content changes is a problem whatever its date says.
    bool append_only = false;
    friend bool operator==(const Backup&, const Backup&) = default;
};

// One row of a backup's check history.
struct CheckRun {
    std::int64_t id = 0;
    std::string backup_id = {};
    std::string started_at = {};
    std::string finished_at = {};
    CheckStatus status = CheckStatus::pending;
    std::string message = {};  // made from the reasons
    std::int64_t files_scanned = 0;
    // Files whose content was read whole: by this check, or, for a full verification, since
    // it began (over all its runs).
    std::int64_t files_sampled = 0;
    std::int64_t files_changed_unexpectedly = 0;
    std::int64_t files_missing = 0;
    std::optional<std::string> newest_file_at = {};
    std::int64_t files_unreadable = 0;  // found but not readable this time
    std::int64_t files_moved = 0;       // found under a new path, neither vanished nor new
    Reasons reasons = {};               // why the verdict is what it is, none for ok (reason.h)
    EntryKind kind = EntryKind::check;
    std::int64_t files_healed = 0;  // a heal entry: the files it restored
    // Known files found whose date changed since the check before, of `files_known` known
    // files found; none for a check of a version that did not count them.
    std::optional<std::int64_t> files_date_changed = {};
    std::optional<std::int64_t> files_known = {};
    // Files read whose content changed from a known kind into what looks encrypted.
    std::int64_t files_encrypted = 0;
    friend bool operator==(const CheckRun&, const CheckRun&) = default;
};

struct NewBackup {
    std::string name;
    std::string path;
    Schedule schedule = Schedule::daily;
    std::vector<std::string> exclude = {};
    std::string ping_url = {};
    bool append_only = false;
    friend bool operator==(const NewBackup&, const NewBackup&) = default;
};

// What a change of a backup sets; what is none stays as it is.
struct BackupChanges {
    std::optional<std::string> name = {};
    std::optional<std::string> path = {};
    std::optional<Schedule> schedule = {};
    std::optional<std::vector<std::string>> exclude = {};
    std::optional<std::string> ping_url = {};  // empty: no address
    std::optional<bool> append_only = {};
    friend bool operator==(const BackupChanges&, const BackupChanges&) = default;
};

}  // namespace talmira
