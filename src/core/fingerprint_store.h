#pragma once
// The per-file fingerprints of a backup (table file_hashes) and the record of a finished
// check. Every operation is called with the `Db` lock held, prepares its statement anew and
// commits by itself; database errors come back as values for the check run to weigh.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/check_outcome.h"
#include "core/db.h"
#include "core/records.h"

namespace talmira {

struct StoredFingerprint {
    std::string rel_path;
    std::int64_t size = 0;
    std::string mtime;
    std::string hash;
};

struct FingerprintValues {
    std::string_view rel_path;
    std::uint64_t size;
    std::string_view mtime;
    std::string_view hash;
    std::string_view last_seen;
};

std::expected<std::optional<StoredFingerprint>, std::string> find_fingerprint(
    const Db::Guard& db, std::string_view backup_id, std::string_view rel_path);

// Inserts the row or replaces size, mtime, hash and last_seen of an existing one. A size
// beyond the signed 64-bit range fails rather than wrap.
std::expected<void, std::string> save_fingerprint(const Db::Guard& db, std::string_view backup_id,
                                                  const FingerprintValues& values);

std::expected<void, std::string> touch_fingerprint(const Db::Guard& db, std::string_view last_seen,
                                                   std::string_view backup_id,
                                                   std::string_view rel_path);

// The `limit` rows seen longest ago; ties come in the database's own order.
std::expected<std::vector<std::string>, std::string> list_least_recent(
    const Db::Guard& db, std::string_view backup_id, std::int64_t limit);

// Every row whose last_seen is not `started_at`: the files this run did not confirm.
std::expected<std::vector<std::string>, std::string> list_unseen(const Db::Guard& db,
                                                                 std::string_view backup_id,
                                                                 std::string_view started_at);

std::expected<void, std::string> delete_fingerprint(const Db::Guard& db,
                                                     std::string_view backup_id,
                                                     std::string_view rel_path);

// Writes the history row and the backup's latest verdict. Never fails its caller: an error
// in either statement is dropped, and the second runs whatever the first gave.
void record_check(const Db::Guard& db, const CheckOutcome& outcome, const Backup& backup);

}  // namespace talmira
