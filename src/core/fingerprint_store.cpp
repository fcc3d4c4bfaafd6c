#include "core/fingerprint_store.h"

#include <limits>

namespace talmira {
namespace {

std::expected<void, std::string> run(sqlite3* db, const char* sql,
                                     const auto& bind_parameters) {
    auto stmt = sqlite::Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    bind_parameters(*stmt);
    return stmt->run();
}

}  // namespace

std::expected<Fingerprints, std::string> load_fingerprints(const Db::Guard& db,
                                                           std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT rel_path, size, mtime, hash, last_hashed FROM file_hashes WHERE backup_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    Fingerprints out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto path = stmt->text(0);
        auto size = stmt->integer(1);
        auto mtime = stmt->text(2);
        auto hash = stmt->text(3);
        auto last_hashed = stmt->optional_text(4);
        if (!path) return std::unexpected(path.error());
        if (!size) return std::unexpected(size.error());
        if (!mtime) return std::unexpected(mtime.error());
        if (!hash) return std::unexpected(hash.error());
        if (!last_hashed) return std::unexpected(last_hashed.error());
        out.insert_or_assign(std::move(*path),
                             StoredFingerprint{*size, std::move(*mtime), std::move(*hash),
                                               std::move(*last_hashed)});
    }
}

std::expected<void, std::string> save_fingerprint(const Db::Guard& db, std::string_view backup_id,
                                                  const FingerprintValues& v) {
    if (v.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(std::string("file size out of range"));
    return run(db.connection(),
               "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen, "
               "last_hashed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(backup_id, rel_path) "
               "DO UPDATE SET size = excluded.size, mtime = excluded.mtime, hash = excluded.hash, "
               "last_seen = excluded.last_seen, last_hashed = excluded.last_hashed",
               [&](sqlite::Statement& s) {
                   s.bind(1, backup_id)
                       .bind(2, v.rel_path)
                       .bind(3, static_cast<std::int64_t>(v.size))
                       .bind(4, v.mtime)
                       .bind(5, v.hash)
                       .bind(6, v.last_seen);
               });
}

std::expected<void, std::string> touch_fingerprint(const Db::Guard& db, std::string_view last_seen,
                                                   std::string_view backup_id,
                                                   std::string_view rel_path) {
    return run(db.connection(),
               "UPDATE file_hashes SET last_seen = ?1 WHERE backup_id = ?2 AND rel_path = ?3",
               [&](sqlite::Statement& s) { s.bind(1, last_seen).bind(2, backup_id).bind(3, rel_path); });
}

std::expected<void, std::string> rename_fingerprint(const Db::Guard& db,
                                                     std::string_view backup_id,
                                                     std::string_view from, std::string_view to) {
    return run(db.connection(),
               "UPDATE file_hashes SET rel_path = ?3 WHERE backup_id = ?1 AND rel_path = ?2",
               [&](sqlite::Statement& s) { s.bind(1, backup_id).bind(2, from).bind(3, to); });
}

std::expected<void, std::string> delete_fingerprint(const Db::Guard& db,
                                                     std::string_view backup_id,
                                                     std::string_view rel_path) {
    return run(db.connection(), "DELETE FROM file_hashes WHERE backup_id = ?1 AND rel_path = ?2",
               [&](sqlite::Statement& s) { s.bind(1, backup_id).bind(2, rel_path); });
}

std::expected<void, std::string> record_check(const Db::Guard& db, const CheckOutcome& o,
                                              const Backup& backup) {
    const auto status = to_text(o.status);
    auto history = run(db.connection(),
                       "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
                       "files_scanned, files_sampled, files_changed_unexpectedly, files_missing, "
                       "newest_file_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       [&](sqlite::Statement& s) {
                           s.bind(1, o.backup_id)
                               .bind(2, o.started_at)
                               .bind(3, o.finished_at)
                               .bind(4, status)
                               .bind(5, o.message)
                               .bind(6, o.files_scanned)
                               .bind(7, o.files_sampled)
                               .bind(8, o.files_changed_unexpectedly)
                               .bind(9, o.files_missing)
                               .bind(10, o.newest_file_at);
                       });
    auto verdict = run(db.connection(),
                       "UPDATE backups SET last_check_at = ?1, last_status = ?2, last_message = "
                       "?3 WHERE id = ?4",
                       [&](sqlite::Statement& s) {
                           s.bind(1, o.finished_at)
                               .bind(2, status)
                               .bind(3, o.message)
                               .bind(4, backup.id);
                       });
    if (!history) return history;
    return verdict;
}

}  // namespace talmira
