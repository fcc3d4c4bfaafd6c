/*
 * Records the result of a delivery in a single UPDATE, whose conditions decide both whether the
 * address still applies and whether anything changed.
 */
#include "core/ping_status.h"

#include <sqlite3.h>

namespace talmira {

std::expected<bool, std::string> note_ping_result(const Db::Guard& db, std::string_view backup_id,
                                                  std::string_view ping_url,
                                                  const std::optional<std::string>& failure) {
    // IS NOT compares NULL like a value, so a repeated success or the same failure again touches
    // no row; with <> a NULL would never match.
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "UPDATE backups SET ping_failure = ?3 WHERE id = ?1 AND ping_url = ?2 AND ping_failure "
        "IS NOT ?3");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id).bind(2, ping_url).bind(3, failure);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    // Counts the rows of the connection's latest write, so no other write may come between.
    return sqlite3_changes(db.connection()) > 0;
}

}  // namespace talmira
