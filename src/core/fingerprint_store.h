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
};

// A backup's fingerprints by `rel_path`.
using Fingerprints = std::unordered_map<std::string, StoredFingerprint>;

struct FingerprintValues {
    std::string_view rel_path;
    std::uint64_t size;
    std::string_view mtime;
    std::string_view hash;
    std::string_view last_seen;  // also `last_hashed`: a saved row was hashed just now
};

// Every fingerprint of the backup, read in one query.
std::expected<Fingerprints, std::string> load_fingerprints(const Db::Guard& db,
                                                           std::string_view backup_id);

// Inserts the row or replaces size, mtime, hash, last_seen and last_hashed of an existing
// one. A size beyond the signed 64-bit range fails rather than wrap.
std::expected<void, std::string> save_fingerprint(const Db::Guard& db, std::string_view backup_id,
                                                  const FingerprintValues& values);

// Marks the row as found by the run that started at `last_seen`, without reading it.
std::expected<void, std::string> touch_fingerprint(const Db::Guard& db, std::string_view last_seen,
                                                   std::string_view backup_id,
                                                   std::string_view rel_path);

// Moves a row to another key (a file found under the key an earlier version gave it).
std::expected<void, std::string> rename_fingerprint(const Db::Guard& db,
                                                     std::string_view backup_id,
                                                     std::string_view from, std::string_view to);

std::expected<void, std::string> delete_fingerprint(const Db::Guard& db,
                                                     std::string_view backup_id,
                                                     std::string_view rel_path);

// Writes the history row and the backup's latest verdict; the second statement runs
// whatever the first gave. The error is the first failure's engine message.
std::expected<void, std::string> record_check(const Db::Guard& db, const CheckOutcome& outcome,
                                              const Backup& backup);

}  // namespace talmira
