#pragma once
// The per-file fingerprints of a backup (table file_hashes) and the record of a finished
// check. Every operation is called with the `Db` lock held; database errors come back as
// values, and the check run turns any of them into a failed check.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/check_outcome.h"
#include "core/db.h"
#include "core/records.h"

namespace talmira {

struct StoredFingerprint {
    std::int64_t size = 0;
    std::string mtime;
    std::string hash;
    // When the content was last read (a run's start); none when it has not been read since
    // the database was upgraded to keep this. The sample takes the oldest first.
    std::optional<std::string> last_hashed;
    // Set while the file is away: when a check first missed it. The row is kept, not
    // tracked, for VANISHED_KEPT_SECONDS, so a file that comes back is compared with it.
    std::optional<std::string> vanished_at;
    // Set while the file's content differs from `hash` behind an unchanged date: the
    // fingerprint of the content found. `hash` stays the last good one until the content
    // matches it again, the date changes or the user accepts the new content.
    std::optional<std::string> changed_hash;
};

// How long the row of a vanished file is kept: 90 days.
inline constexpr std::int64_t VANISHED_KEPT_SECONDS = 90 * 86'400;

// A backup's fingerprints by `rel_path`.
using Fingerprints = std::unordered_map<std::string, StoredFingerprint>;

struct FingerprintValues {
    std::string_view rel_path;
    std::uint64_t size;
    std::string_view mtime;
    std::string_view hash;
};

// A file found changed behind its date: the content it has now, beside its good row.
struct ChangedContent {
    std::string_view rel_path;
    std::string_view changed_hash;
};

// What a check changes in its backup's fingerprints, applied in this order.
struct FingerprintWrites {
    // The run's start: last_seen and last_hashed of the rows read just now, and vanished_at
    // of the rows it marks vanished. Rows the run found but did not read are not written at
    // all: which rows vanished is settled against the inventory, so rewriting every row of a
    // large backup at each check would only wear the disk.
    std::string_view seen_at = {};
    std::vector<std::pair<std::string_view, std::string_view>> renames = {};  // old key, new key
    // Inserted or replaced, present and settled (no vanished or changed mark). A size beyond
    // the signed 64-bit range fails the whole write rather than wrap.
    std::vector<FingerprintValues> saves = {};
    // Deleted: older keys two files share, rows of files moved to a new path, vanished rows
    // past their time.
    std::vector<std::string_view> deletes = {};
    // Good rows kept, marked with the content found (and present again).
    std::vector<ChangedContent> changed = {};
    // Rows of files this run did not find, marked vanished (those already marked keep their
    // time).
    std::vector<std::string_view> vanished = {};
};

// How many names of each kind (changed, missing, unreadable, moved) a check keeps: the first in
// path order. The counts are kept in full.
inline constexpr std::size_t FILE_NAMES_PER_KIND = 1000;

// Every fingerprint of the backup, read in one query.
std::expected<Fingerprints, std::string> load_fingerprints(const Db::Guard& db,
                                                           std::string_view backup_id);

// The volume of the backup's folder at its last good check, or none.
std::expected<std::optional<std::string>, std::string> load_root_volume(const Db::Guard& db,
                                                                        std::string_view backup_id);

// Records a finished check in one transaction: its fingerprint writes (each statement
// prepared once and reused), the history row with the names of the files behind its counts
// (FILE_NAMES_PER_KIND of each kind at most), the backup's latest verdict, when the
// outcome has one, its folder's volume, and, for a full verification, its end. All of it is written
// or, on the first failure, none of it; the error is the engine's message.
std::expected<void, std::string> record_check(const Db::Guard& db, const CheckOutcome& outcome,
                                              const Backup& backup,
                                              const FingerprintWrites& writes = {});

// Commits one batch of a full verification in its own transaction: the renames and saves of
// `writes`, and nothing else of it. All of it or, on the first failure, none.
std::expected<void, std::string> record_batch(const Db::Guard& db, std::string_view backup_id,
                                              const FingerprintWrites& writes);

// Takes the content found in every file of the backup reported changed behind its date as
// its good content: the user says the change was theirs. Answers how many files that was.
std::expected<std::int64_t, std::string> accept_changed_content(const Db::Guard& db,
                                                                std::string_view backup_id);

}  // namespace talmira
