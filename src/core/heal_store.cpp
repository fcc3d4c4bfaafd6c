#include "core/heal_store.h"

#include <sqlite3.h>
#include <algorithm>

#include "base/time.h"
#include "core/fingerprint_store.h"
#include "core/rows.h"

namespace talmira {

std::string_view heal_miss_word(HealMiss miss) {
    switch (miss) {
        case HealMiss::no_copy:
            return "no_copy";
        case HealMiss::copies_changed:
            return "copies_changed";
        case HealMiss::cannot_read:
            return "cannot_read";
        case HealMiss::cannot_write:
            break;
    }
    return "cannot_write";
}

std::string copy_text(const GoodCopy& copy) {
    return "«" + copy.backup_name + "» — " + copy.rel_path;
}

std::expected<std::optional<CheckRun>, std::string> load_latest_check(const Db::Guard& db,
                                                                      std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT id, backup_id, started_at, finished_at, status, message, files_scanned, "
        "files_sampled, files_changed_unexpectedly, files_missing, newest_file_at, "
        "files_unreadable, files_moved, reasons, kind, files_healed FROM checks WHERE backup_id "
        "= ?1 AND kind = 'check' ORDER BY started_at DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CheckRun>();
    auto run = check_run_from_row(*stmt);
    if (!run) return std::unexpected(run.error());
    return std::optional<CheckRun>(std::move(*run));
}

namespace {

std::expected<void, std::string> run(sqlite::Statement& stmt) {
    return stmt.run();
}

}  // namespace

std::expected<HealRecord, std::string> record_heal(const Db::Guard& db, const Backup& backup,
                                                   std::string_view started_at,
                                                   const std::vector<HealedFile>& healed,
                                                   std::int64_t failed) {
    sqlite3* c = db.connection();
    auto tx = sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(std::move(tx.error()));

    // Good again: the content now there was read (as the copy's) when the heal began.
    auto good = sqlite::Statement::prepare(
        c,
        "UPDATE file_hashes SET changed_hash = NULL, last_hashed = ?3, last_seen = ?3 WHERE "
        "backup_id = ?1 AND rel_path = ?2");
    if (!good) return std::unexpected(good.error());
    for (const auto& h : healed)
        if (auto r = run(good->reset().bind(1, backup.id).bind(2, h.rel_path).bind(3, started_at));
            !r)
            return std::unexpected(r.error());

    auto left = find_damaged_files(db, backup.id);
    if (!left) return std::unexpected(left.error());
    std::vector<std::string> left_paths;
    for (const auto& d : *left) left_paths.push_back(d.rel_path);
    auto restorable = count_restorable(db, backup.id, left_paths);
    if (!restorable) return std::unexpected(restorable.error());
    auto latest = load_latest_check(db, backup.id);
    if (!latest) return std::unexpected(latest.error());
    HealRecord out{
        .entry = {},
        .verdict = verdict_after_heal(backup, latest->value_or(CheckRun{}),
                                      static_cast<std::int64_t>(left->size()), *restorable)};

    CheckRun& e = out.entry;
    e.backup_id = backup.id;
    e.started_at = std::string(started_at);
    e.finished_at = now_rfc3339();
    e.status = out.verdict.status;
    e.message = heal_message(static_cast<std::int64_t>(healed.size()), failed);
    e.reasons = out.verdict.reasons;
    e.kind = EntryKind::heal;
    e.files_healed = static_cast<std::int64_t>(healed.size());
    auto entry = sqlite::Statement::prepare(
        c,
        "INSERT INTO checks (backup_id, started_at, finished_at, status, message, files_scanned, "
        "files_sampled, files_changed_unexpectedly, files_missing, reasons, kind, files_healed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 0, 0, ?6, 'heal', ?7)");
    if (!entry) return std::unexpected(entry.error());
    entry->bind(1, e.backup_id)
        .bind(2, e.started_at)
        .bind(3, e.finished_at)
        .bind(4, to_text(e.status))
        .bind(5, e.message)
        .bind(6, reasons_text(e.reasons))
        .bind(7, e.files_healed);
    if (auto r = entry->run(); !r) return std::unexpected(r.error());
    e.id = sqlite3_last_insert_rowid(c);

    auto named = sqlite::Statement::prepare(
        c,
        "INSERT INTO check_files (check_id, kind, rel_path, moved_from) VALUES (?1, 'healed', "
        "?2, ?3)");
    if (!named) return std::unexpected(named.error());
    std::vector<const HealedFile*> sorted;
    for (const auto& h : healed) sorted.push_back(&h);
    std::ranges::sort(sorted, {}, [](const HealedFile* h) { return h->rel_path; });
    sorted.resize(std::min(sorted.size(), kFileNamesPerKind));
    for (const HealedFile* h : sorted)
        if (auto r =
                run(named->reset().bind(1, e.id).bind(2, h->rel_path).bind(3, copy_text(h->from)));
            !r)
            return std::unexpected(r.error());

    // Not last_check_at: the folder was not looked at, and the next check is due as before.
    auto verdict = sqlite::Statement::prepare(
        c,
        "UPDATE backups SET last_status = ?2, last_message = ?3, last_reasons = ?4 WHERE id = ?1");
    if (!verdict) return std::unexpected(verdict.error());
    verdict->bind(1, backup.id)
        .bind(2, to_text(out.verdict.status))
        .bind(3, out.verdict.message)
        .bind(4, reasons_text(out.verdict.reasons));
    if (auto r = verdict->run(); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace talmira
