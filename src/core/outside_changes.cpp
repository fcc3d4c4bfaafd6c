/*
 * Compares SQLite's data_version with the number seen last; it moves when another connection
 * commits, not for this connection's own commits. The first look has nothing to compare and
 * answers false.
 */
#include "core/outside_changes.h"

namespace talmira {

std::expected<bool, std::string> OutsideChanges::look(const Db::Guard& db) {
    auto stmt = sqlite::Statement::prepare(db.connection(), "PRAGMA data_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("PRAGMA data_version answered nothing"));
    auto now = stmt->integer(0);
    if (!now) return std::unexpected(now.error());
    const bool changed = seen_ && *seen_ != *now;
    // Reached only on success, so a failed look keeps the old number and the next one still
    // notices the change.
    seen_ = *now;
    return changed;
}

}  // namespace talmira
