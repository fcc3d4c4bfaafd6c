/*
 * Reads and writes the `alert_targets` table, and turns its rows into AlertTarget values and those
 * into JSON. Both loads go through one select and one row reader, so a row is read the same way
 * whether it comes alone or in the list. The writers bind their values and hand back an SQLite
 * failure as the error text. Where a caller must know whether a row really changed, the answer is
 * SQLite's count of changed rows, which is read before another statement runs on the connection.
 */
#include "core/alert_store.h"

#include <sqlite3.h>

#include "base/time.h"
#include "core/row_reader.h"

namespace talmira {
namespace {

// The order matters: read_target takes the columns by position, so a column added or moved here
// must be added or moved there too.
constexpr std::string_view kColumns =
    "id, url, level, weekly, created_at, last_failure, last_summary_at";
constexpr std::int64_t kWeekSeconds = 7 * 24 * 60 * 60;

// The fields are read one after another and the error is looked at once, after the last; until
// then `t` may be half filled.
std::expected<AlertTarget, std::string> read_target(const sqlite::Statement& stmt) {
    AlertTarget t;
    std::string level;
    std::int64_t weekly = 0;
    RowReader r(stmt);
    r.integer(t.id);
    r.text(t.url);
    r.text(level);
    r.integer(weekly);
    r.text(t.created_at);
    r.optional_text(t.last_failure);
    r.optional_text(t.last_summary_at);
    if (r.error()) return std::unexpected(*r.error());
    // A word of a later version reads as the default.
    t.level = alert_level_from_word(level).value_or(AlertLevel::warnings);
    t.weekly = weekly != 0;
    return t;
}

// `where` goes into the SQL as it stands, so it must be fixed text from this file; a value goes in
// through `id`, bound to ?1. One unreadable row fails the whole call, and the rows read before it
// are dropped.
std::expected<std::vector<AlertTarget>, std::string> select_targets(
    const Db::Guard& db, std::string_view where, std::optional<std::int64_t> id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT " + std::string(kColumns) + " FROM alert_targets " + std::string(where));
    if (!stmt) return std::unexpected(stmt.error());
    if (id) stmt->bind(1, *id);
    std::vector<AlertTarget> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto target = read_target(*stmt);
        if (!target) return std::unexpected(target.error());
        out.push_back(std::move(*target));
    }
}

}  // namespace

std::expected<std::vector<AlertTarget>, std::string> load_alert_targets(const Db::Guard& db) {
    return select_targets(db, "ORDER BY id", std::nullopt);
}

std::expected<std::optional<AlertTarget>, std::string> load_alert_target(const Db::Guard& db,
                                                                         std::int64_t id) {
    auto found = select_targets(db, "WHERE id = ?1", id);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::optional<AlertTarget>();
    return std::optional(std::move(found->front()));
}

std::expected<AlertTarget, std::string> insert_alert_target(const Db::Guard& db,
                                                            const std::string& url,
                                                            AlertLevel level, bool weekly) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "INSERT INTO alert_targets (url, level, weekly, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return std::unexpected(stmt.error());
    AlertTarget t{.url = url, .level = level, .weekly = weekly, .created_at = now_rfc3339()};
    stmt->bind(1, t.url)
        .bind(2, alert_level_word(level))
        .bind(3, std::int64_t{weekly ? 1 : 0})
        .bind(4, t.created_at);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    // The connection remembers only its latest insert, so this must come right after the run,
    // under the same lock.
    t.id = sqlite3_last_insert_rowid(db.connection());
    return t;
}

std::expected<std::optional<AlertTarget>, std::string> update_alert_target(
    const Db::Guard& db, std::int64_t id, const AlertTargetChanges& changes) {
    // A null parameter makes coalesce fall back to the column's own value. With level none and
    // weekly false, ?2 is null and ?3 is 0: the level stays and weekly becomes 0.
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "UPDATE alert_targets SET level = coalesce(?2, level), weekly = coalesce(?3, weekly) "
        "WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    if (changes.level)
        stmt->bind(2, alert_level_word(*changes.level));
    else
        stmt->bind_null(2);
    if (changes.weekly)
        stmt->bind(3, std::int64_t{*changes.weekly ? 1 : 0});
    else
        stmt->bind_null(3);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    // For an id not there the update touches no row and is no error; this load then finds none.
    return load_alert_target(db, id);
}

std::expected<bool, std::string> delete_alert_target(const Db::Guard& db, std::int64_t id) {
    auto stmt =
        sqlite::Statement::prepare(db.connection(), "DELETE FROM alert_targets WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return sqlite3_changes(db.connection()) > 0;
}

std::expected<bool, std::string> note_alert_result(const Db::Guard& db, std::int64_t id,
                                                   std::string_view url,
                                                   const std::optional<std::string>& failure) {
    // SQLite counts a matched row as changed even when the value is the same, so the last
    // condition keeps repeats out. IS NOT also compares nulls: a success after a success finds
    // null against null, changes no row and gives false; a success after a failure clears the text
    // and gives true.
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "UPDATE alert_targets SET last_failure = ?3 WHERE id = ?1 AND url = ?2 AND last_failure "
        "IS NOT ?3");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, url).bind(3, failure);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return sqlite3_changes(db.connection()) > 0;
}

std::expected<bool, std::string> claim_weekly_summary(const Db::Guard& db,
                                                      const AlertTarget& target,
                                                      std::string_view now) {
    if (!target.weekly) return false;
    // An address that never had a summary counts from when it was added. The difference must reach
    // 604800 seconds: at 604799 it is not due yet. A time that cannot be parsed means not due, not
    // an error.
    const auto since = parse_stored_time(target.last_summary_at.value_or(target.created_at));
    const auto at = parse_stored_time(now);
    if (!since || !at || whole_seconds_between(*since, *at) < kWeekSeconds) return false;
    // Another program may have sent it since this one read the row: the one that changes the
    // row sends it.
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "UPDATE alert_targets SET last_summary_at = ?2 WHERE id = ?1 AND weekly = 1 AND "
        "last_summary_at IS ?3");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, target.id).bind(2, now).bind(3, target.last_summary_at);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return sqlite3_changes(db.connection()) > 0;
}

// An address that no longer parses is still listed, as service "json" with an empty host, so its
// id stays visible.
Json to_json(const AlertTarget& target, bool whole) {
    const auto address = parse_alert_address(target.url);
    Json out{{"id", target.id},
             {"service", address ? std::string(alert_service_word(address->service)) : "json"},
             {"host", address ? alert_host(*address) : std::string()},
             {"level", alert_level_word(target.level)},
             {"weekly", target.weekly},
             {"last_failure", target.last_failure ? Json(*target.last_failure) : Json(nullptr)}};
    if (whole) out["url"] = target.url;
    return out;
}

}  // namespace talmira
