/*
 * Records in the database that damaged files were healed from copies or accepted as they now are,
 * and finds a backup's latest check. Both recorders open a transaction, clear the marks in
 * file_hashes, then call write_entry, which works out the verdict from the marks still left and
 * writes it to a new checks row and to the backup. That order matters, because marks cleared later
 * would still count as damage in the verdict. The caller holds the database guard throughout, and
 * the commit comes last.
 */
#include "core/heal_store.h"

#include <sqlite3.h>
#include <algorithm>

#include "base/time.h"
#include "core/count_text.h"
#include "core/fingerprint_store.h"
#include "core/rows.h"

namespace talmira {

// cannot_write leaves the switch instead of returning inside it, so the last line also gives a
// value outside the enum a word.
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

// For a backup named Photos and the path 2021/a.jpg this gives «Photos» — 2021/a.jpg. record_heal
// stores the text in moved_from, so the entry still tells the source if the backup is renamed
// later.
std::string copy_text(const GoodCopy& copy) {
    return "«" + copy.backup_name + "» — " + copy.rel_path;
}

// Filters on kind 'check', so the rows write_entry adds for heals and accepts are never taken for
// a look at the folder. A backup without a check gives a successful result holding an empty
// optional, while a database failure gives the error string.
std::expected<std::optional<CheckRun>, std::string> load_latest_check(const Db::Guard& db,
                                                                      std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT " + std::string(kCheckRunColumns) +
            " FROM checks WHERE backup_id = ?1 AND kind = 'check' ORDER BY started_at DESC "
            "LIMIT 1");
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

// The common end of a heal and an accept, inside their transaction: the verdict said anew
// from the damaged files left, the entry of `kind` written, the backup's verdict set (not
// last_check_at: the folder was not looked at, and the next check is due as before).
std::expected<HealRecord, std::string> write_entry(const Db::Guard& db, const Backup& backup,
                                                   std::string_view started_at, EntryKind kind,
                                                   std::string message, std::int64_t files_healed) {
    sqlite3* c = db.connection();
    // The files still marked, with their copies: a marked file is never another's copy.
    auto left = find_damaged_files(db, backup.id);
    if (!left) return std::unexpected(left.error());
    // A subset of `left`: with three files still marked and two of them having a copy, the verdict
    // is built from 3 and 2.
    const auto restorable =
        std::ranges::count_if(*left, [](const DamagedFile& d) { return !d.copies.empty(); });
    auto latest = load_latest_check(db, backup.id);
    if (!latest) return std::unexpected(latest.error());
    // With no check on record a default CheckRun stands in, so the verdict can be worked out all
    // the same.
    HealRecord out{.entry = {},
                   .verdict = verdict_after_heal(backup, latest->value_or(CheckRun{}),
                                                 static_cast<std::int64_t>(left->size()),
                                                 static_cast<std::int64_t>(restorable))};

    // A reference into `out`, so what is filled in here, the row id included, is what the caller
    // gets back.
    CheckRun& e = out.entry;
    e.backup_id = backup.id;
    e.started_at = std::string(started_at);
    e.finished_at = now_rfc3339();
    e.status = out.verdict.status;
    // The entry tells what was done, while the backup row below gets the verdict's own message;
    // only status and reasons are the same in both.
    e.message = std::move(message);
    e.reasons = out.verdict.reasons;
    e.kind = kind;
    e.files_healed = files_healed;
    // The four scan counters are written as literal zeros, since a heal or an accept scans no
    // folder.
    auto entry = sqlite::Statement::prepare(
        c,
        "INSERT INTO checks (backup_id, started_at, finished_at, status, message, files_scanned, "
        "files_sampled, files_changed_unexpectedly, files_missing, reasons, kind, files_healed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 0, 0, ?6, ?7, ?8)");
    if (!entry) return std::unexpected(entry.error());
    entry->bind(1, e.backup_id)
        .bind(2, e.started_at)
        .bind(3, e.finished_at)
        .bind(4, to_text(e.status))
        .bind(5, e.message)
        .bind(6, reasons_text(e.reasons))
        .bind(7, to_text(kind))
        .bind(8, e.files_healed);
    if (auto r = entry->run(); !r) return std::unexpected(r.error());
    // Has to be read before anything else is inserted on this connection; record_heal uses it as
    // the check_id of its file rows.
    e.id = sqlite3_last_insert_rowid(c);

    auto verdict = sqlite::Statement::prepare(
        c,
        "UPDATE backups SET last_status = ?2, last_message = ?3, last_reasons = ?4 WHERE id = ?1");
    if (!verdict) return std::unexpected(verdict.error());
    verdict->bind(1, backup.id)
        .bind(2, to_text(out.verdict.status))
        .bind(3, out.verdict.message)
        .bind(4, reasons_text(out.verdict.reasons));
    if (auto r = verdict->run(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace

// A single file is named and several are only counted: {"a.txt"} ends in a.txt, while three files
// end in the count text for 3. record_accept returns before this call when the list would be
// empty.
std::string accept_message(const std::vector<std::string>& accepted) {
    return "Изменения приняты: " +
           (accepted.size() == 1
                ? accepted.front()
                : count_text(static_cast<long long>(accepted.size()), "файл", "файла", "файлов"));
}

// Makes the content found in the damaged files their good content. The files are looked up inside
// the transaction that changes them, so the accepted list and the updated rows come from the same
// state.
std::expected<AcceptRecord, std::string> record_accept(const Db::Guard& db, const Backup& backup,
                                                       const HealRequest& request) {
    sqlite3* c = db.connection();
    auto tx = sqlite::Transaction::begin(c);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto damaged = find_damaged_files(db, backup.id, request.paths);
    if (!damaged) return std::unexpected(damaged.error());
    AcceptRecord out;
    // Nothing marked is a success with no accepted paths and no record: no entry is written and
    // the backup keeps its verdict, which is how drive_accept knows there is nothing to announce.
    if (damaged->empty()) return out;
    // SQL reads the right-hand sides from the old row, so hash A with changed_hash B becomes hash
    // B with changed_hash NULL. The IS NOT NULL condition keeps an unmarked row from having its
    // good hash replaced by NULL.
    auto take = sqlite::Statement::prepare(
        c,
        "UPDATE file_hashes SET hash = changed_hash, changed_hash = NULL WHERE backup_id = ?1 "
        "AND rel_path = ?2 AND changed_hash IS NOT NULL");
    if (!take) return std::unexpected(take.error());
    for (const auto& d : *damaged) {
        // One prepared statement serves the whole list; the reset makes it ready to be bound and
        // run again for the next path.
        if (auto r = run(take->reset().bind(1, backup.id).bind(2, d.rel_path)); !r)
            return std::unexpected(r.error());
        out.accepted.push_back(d.rel_path);
    }
    auto record =
        write_entry(db, backup, now_rfc3339(), EntryKind::accept, accept_message(out.accepted), 0);
    if (!record) return std::unexpected(record.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    out.record = std::move(*record);
    return out;
}

// Called by drive_heal once the restored files are already in place. `failed` only shapes the
// message: files that were not put right keep their mark, and write_entry counts them from the
// table. The stored hash is left alone, since the restored content was compared with it before it
// was placed.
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

    auto out = write_entry(db, backup, started_at, EntryKind::heal,
                           heal_message(static_cast<std::int64_t>(healed.size()), failed),
                           static_cast<std::int64_t>(healed.size()));
    if (!out) return out;
    // Comes after write_entry because each row needs the id of the entry just inserted.
    auto named = sqlite::Statement::prepare(
        c,
        "INSERT INTO check_files (check_id, kind, rel_path, moved_from) VALUES (?1, 'healed', "
        "?2, ?3)");
    if (!named) return std::unexpected(named.error());
    std::vector<const HealedFile*> sorted;
    // Pointers are sorted so that the caller's list is neither copied nor reordered.
    for (const auto& h : healed) sorted.push_back(&h);
    std::ranges::sort(sorted, {}, [](const HealedFile* h) { return h->rel_path; });
    // Taking the smaller size means the list can only shrink, so no null pointers are added.
    // Sorting first makes the names kept the first ones by path; files_healed in the entry still
    // holds the full number.
    sorted.resize(std::min(sorted.size(), kFileNamesPerKind));
    for (const HealedFile* h : sorted)
        if (auto r = run(named->reset()
                             .bind(1, out->entry.id)
                             .bind(2, h->rel_path)
                             .bind(3, copy_text(h->from)));
            !r)
            return std::unexpected(r.error());
    // Entry, verdict, cleared marks and file names become lasting together here, and only after
    // that does the caller get the record to announce.
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace talmira
