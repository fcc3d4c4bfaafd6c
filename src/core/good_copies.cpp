/*
 * Finds, for files whose content no longer matches their stored fingerprint, other rows of
 * file_hashes that carry the same hash. The three public functions differ in how they pick the
 * files: by the stored mark, by a check's fresh findings, or by a list of paths asked about. Each
 * takes the last good hash from the file's row and hands it to one CopyFinder, which it keeps for
 * the whole call. The first database error ends the call and discards whatever was gathered so
 * far.
 */
#include "core/good_copies.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/row_reader.h"

namespace talmira {
namespace {

// Rows of files that are there and not marked damaged themselves, other than the damaged row,
// with the content `?1`: through the content index (its first 16 digits), best first.
// Content many files share (empty files, a duplicated photo) would have every one of its rows
// sorted for the best few: the best are chosen among the first 64 found.
constexpr const char* kCopiesSql =
    "SELECT c.backup_id, b.name, b.path, c.rel_path FROM (SELECT backup_id, rel_path, "
    "last_hashed FROM file_hashes WHERE substr(hash, 1, 16) = substr(?1, 1, 16) AND hash = ?1 "
    "AND vanished_at IS NULL AND changed_hash IS NULL AND NOT (backup_id = ?2 AND rel_path = ?3) "
    "LIMIT 64) c JOIN backups b ON b.id = c.backup_id ORDER BY c.last_hashed IS NULL, "
    "c.last_hashed DESC, c.backup_id, c.rel_path LIMIT ?4";

// Runs the copy query for one file after another on a single prepared statement. It borrows the
// connection, so it must not outlive the caller's guard; the functions below keep it as a local.
class CopyFinder {
  public:
    explicit CopyFinder(sqlite3* db) : db_(db) {}

    std::expected<std::vector<GoodCopy>, std::string> find(std::string_view hash,
                                                           std::string_view backup_id,
                                                           std::string_view rel_path) {
        // Prepared at the first search, so a call that turns up no file to look for never compiles
        // this query.
        if (!stmt_) {
            auto prepared = sqlite::Statement::prepare(db_, kCopiesSql);
            if (!prepared) return std::unexpected(prepared.error());
            stmt_.emplace(std::move(*prepared));
        }
        // The reset comes first because SQLite refuses new bindings on a statement that has been
        // stepped and not reset.
        stmt_->reset().bind(1, hash).bind(2, backup_id).bind(3, rel_path).bind(4, kCopiesPerFile);
        std::vector<GoodCopy> copies;
        for (;;) {
            auto row = stmt_->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return copies;
            GoodCopy c;
            // The reads follow the column order of kCopiesSql; change both together.
            RowReader r(*stmt_);
            r.text(c.backup_id);
            r.text(c.backup_name);
            r.text(c.backup_path);
            r.text(c.rel_path);
            if (r.error()) return std::unexpected(*r.error());
            copies.push_back(std::move(c));
        }
    }

  private:
    sqlite3* db_;
    std::optional<sqlite::Statement> stmt_;
};

}  // namespace

std::expected<std::vector<DamagedFile>, std::string> find_damaged_files(
    const Db::Guard& db, std::string_view backup_id, std::span<const std::string> only) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT rel_path, hash, mtime, size FROM file_hashes WHERE backup_id = ?1 AND "
        "changed_hash IS NOT NULL AND vanished_at IS NULL ORDER BY rel_path");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    // Views into the caller's strings, which must stay alive during the call.
    const std::unordered_set<std::string_view> wanted(only.begin(), only.end());
    std::vector<DamagedFile> damaged;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        DamagedFile d;
        RowReader r(*stmt);
        r.text(d.rel_path);
        r.text(d.hash);
        r.text(d.mtime);
        r.integer(d.size);
        if (r.error()) return std::unexpected(*r.error());
        // An empty `only` lets every marked row through; otherwise rows outside it are read and
        // dropped here.
        if (!wanted.empty() && !wanted.contains(d.rel_path)) continue;
        damaged.push_back(std::move(d));
    }
    CopyFinder finder(db.connection());
    for (auto& d : damaged) {
        auto copies = finder.find(d.hash, backup_id, d.rel_path);
        if (!copies) return std::unexpected(copies.error());
        d.copies = std::move(*copies);
    }
    return damaged;
}

std::expected<std::int64_t, std::string> count_restorable(const Db::Guard& db,
                                                          std::string_view backup_id,
                                                          std::span<const std::string> changed) {
    // Here an empty list means no files, unlike the empty `only` of find_damaged_files.
    if (changed.empty()) return 0;
    // No condition on changed_hash, since these files are not marked yet; their `hash` is still
    // the good one.
    auto good = sqlite::Statement::prepare(
        db.connection(), "SELECT hash FROM file_hashes WHERE backup_id = ?1 AND rel_path = ?2");
    if (!good) return std::unexpected(good.error());
    // The check's own findings are not yet marked in the store: a file it found changed is
    // no copy for another.
    const std::unordered_set<std::string_view> damaged(changed.begin(), changed.end());
    CopyFinder finder(db.connection());
    std::int64_t restorable = 0;
    for (const auto& path : changed) {
        good->reset().bind(1, backup_id).bind(2, path);
        auto row = good->step();
        if (!row) return std::unexpected(row.error());
        // A path without a row has no known good content, so it is not counted.
        if (!*row) continue;
        auto hash = good->text(0);
        if (!hash) return std::unexpected(hash.error());
        auto copies = finder.find(*hash, backup_id, path);
        if (!copies) return std::unexpected(copies.error());
        // If a and b of this backup both changed and shared one hash, the search for a returns b,
        // which is rejected here. A row of another backup counts even under the same path.
        if (std::ranges::any_of(*copies, [&](const GoodCopy& c) {
                return c.backup_id != backup_id || !damaged.contains(c.rel_path);
            }))
            ++restorable;
    }
    return restorable;
}

std::expected<std::vector<RepairState>, std::string> repair_states(
    const Db::Guard& db, std::string_view backup_id, std::span<const std::string> paths) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT hash FROM file_hashes WHERE backup_id = ?1 AND rel_path = ?2 AND changed_hash IS "
        "NOT NULL AND vanished_at IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    CopyFinder finder(db.connection());
    std::vector<RepairState> states;
    states.reserve(paths.size());
    for (const auto& path : paths) {
        stmt->reset().bind(1, backup_id).bind(2, path);
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        // No row comes back when it is gone, unmarked or vanished. A state is still pushed, so
        // that states[i] keeps answering paths[i].
        if (!*row) {
            states.push_back({RepairState::Kind::settled});
            continue;
        }
        auto hash = stmt->text(0);
        if (!hash) return std::unexpected(hash.error());
        auto copies = finder.find(*hash, backup_id, path);
        if (!copies) return std::unexpected(copies.error());
        // The query sorts the latest read first, so the front is the best copy; the others are
        // dropped.
        if (copies->empty())
            states.push_back({RepairState::Kind::none});
        else
            states.push_back({RepairState::Kind::copy, std::move(copies->front())});
    }
    return states;
}

}  // namespace talmira
