/*
 * Tells whether another connection has committed to the database, and which warnings and errors it
 * recorded there. look() compares SQLite's data_version with the number it remembered, while
 * notices() keeps the highest check id it has dealt with and skips the ids that a TEMP trigger
 * noted as this connection's own. The first successful call of either sets its starting point and
 * reports nothing. Both need the same connection on every call, since data_version and TEMP
 * objects belong to one connection.
 */
#include "core/outside_changes.h"

#include "core/announce.h"
#include "core/check_verdict.h"
#include "core/count_text.h"
#include "core/records.h"
#include "core/row_reader.h"

namespace talmira {
namespace {

// coalesce turns the NULL that max gives for an empty table into 0, so the first check ever
// recorded already lies above the mark.
std::expected<std::int64_t, std::string> last_check_id(sqlite3* c) {
    auto stmt = sqlite::Statement::prepare(c, "SELECT coalesce(max(id), 0) FROM checks");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer(0) : std::expected<std::int64_t, std::string>(0);
}

// The stored message with the first changed file named after the piece that counts them, as
// the notification of the app's own check names it.
std::expected<std::string, std::string> body_of(sqlite3* c, std::int64_t check_id,
                                                std::string message, std::int64_t changed) {
    if (changed <= 0) return message;
    auto stmt = sqlite::Statement::prepare(
        c, "SELECT min(rel_path) FROM check_files WHERE check_id = ?1 AND kind = 'changed'");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, check_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return message;
    // An aggregate query answers one row even when nothing matched, with NULL in it, so a check
    // without stored names shows up here and not as a missing row.
    auto first = stmt->optional_text(0);
    if (!first) return std::unexpected(first.error());
    if (!*first) return message;
    const std::string piece = changed_piece(changed);
    const auto at = message.find(piece);
    // The piece must match the stored wording exactly. When it doesn't, the message goes out
    // without a name, which is better than losing the notice.
    if (at == message.npos) return message;
    std::string names = ": " + **first;
    // With 3 changed files and a.txt first, ": a.txt и ещё 2" is inserted right after the piece.
    if (changed > 1) names += " и ещё " + digits_text(changed - 1);
    message.insert(at + piece.size(), names);
    return message;
}

}  // namespace

std::expected<bool, std::string> OutsideChanges::look(const Db::Guard& db) {
    auto stmt = sqlite::Statement::prepare(db.connection(), "PRAGMA data_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("PRAGMA data_version answered nothing"));
    auto now = stmt->integer(0);
    if (!now) return std::unexpected(now.error());
    // Tests for a difference, not for growth. The new number is stored at once, so several commits
    // between two looks give a single true.
    const bool changed = seen_ && *seen_ != *now;
    seen_ = *now;
    return changed;
}

std::expected<std::vector<OutsideNotice>, std::string> OutsideChanges::notices(
    const Db::Guard& db) {
    sqlite3* c = db.connection();
    std::vector<OutsideNotice> out;
    // The trigger is set up before the highest id is read, so own checks written after that point
    // are noted. If a step fails, last_check_ stays empty and the next call repeats the setup,
    // which IF NOT EXISTS allows.
    if (!last_check_) {
        for (const char* sql :
             {"CREATE TEMP TABLE IF NOT EXISTS own_checks (id INTEGER PRIMARY KEY)",
              "CREATE TEMP TRIGGER IF NOT EXISTS note_own_check AFTER INSERT ON main.checks "
              "BEGIN INSERT OR IGNORE INTO own_checks (id) VALUES (new.id); END"})
            if (auto r = sqlite::exec(c, sql); !r) return std::unexpected(r.error());
        auto last = last_check_id(c);
        if (!last) return std::unexpected(last.error());
        last_check_ = *last;
        return out;
    }
    // Up to the last check now, so that one another program writes meanwhile is told next time.
    auto last = last_check_id(c);
    if (!last) return std::unexpected(last.error());
    // The range leaves out the old mark and takes in the new one: from 10 to 14 it covers 11 to
    // 14. The join drops checks whose backup is no longer in the table.
    auto stmt = sqlite::Statement::prepare(
        c,
        "SELECT c.id, c.backup_id, b.name, c.status, c.message, c.files_changed_unexpectedly "
        "FROM checks c JOIN backups b ON b.id = c.backup_id WHERE c.id > ?1 AND c.id <= ?2 AND "
        "c.kind = 'check' AND c.status IN ('warning', 'error') AND c.id NOT IN (SELECT id FROM "
        "temp.own_checks) ORDER BY c.id");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, *last_check_).bind(2, *last);
    struct Row {
        std::int64_t id;
        std::string backup_id, name, status, message;
        std::int64_t changed;
    };
    std::vector<Row> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        Row r{};
        RowReader read(*stmt);
        // These reads follow the column order of the SELECT; change the two together.
        read.integer(r.id);
        read.text(r.backup_id);
        read.text(r.name);
        read.text(r.status);
        read.text(r.message);
        read.integer(r.changed);
        if (read.error()) return std::unexpected(*read.error());
        rows.push_back(std::move(r));
    }
    for (auto& r : rows) {
        auto body = body_of(c, r.id, std::move(r.message), r.changed);
        if (!body) return std::unexpected(body.error());
        out.push_back({r.backup_id, notification_title(status_from_db_text(r.status), r.name),
                       std::move(*body)});
    }
    // Moved only once the notices are built, so an error before this point leaves them for the
    // next call. max keeps the mark from falling when the newest checks were deleted: with a mark
    // of 14 and a highest id of 12 it stays 14.
    last_check_ = std::max(*last_check_, *last);
    // Own ids up to the mark can't be selected again, so they are dropped to keep the table small.
    auto forget = sqlite::Statement::prepare(c, "DELETE FROM temp.own_checks WHERE id <= ?1");
    if (!forget) return std::unexpected(forget.error());
    forget->bind(1, *last_check_);
    if (auto r = forget->run(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace talmira
