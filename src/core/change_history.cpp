/*
 * Reads from one backup's stored checks when the latest one began, the largest share of changed
 * files among the recent ones, and how many files the latest one scanned. Both queries pass over
 * runs of another kind and checks that scanned no file, and both return a database or column error
 * as text. A backup with no such check gives an empty history or a count of 0, not an error.
 */
#include "core/change_history.h"

#include <algorithm>

#include "core/check_verdict.h"
#include "core/row_reader.h"

namespace talmira {

std::expected<ChangeHistory, std::string> load_change_history(const Db::Guard& db,
                                                              std::string_view backup_id) {
    // A check that found no file looked at nothing: neither its start nor its count is about
    // the backup's files.
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT started_at, files_date_changed, files_known FROM checks WHERE backup_id = ?1 "
        "AND kind = 'check' AND files_scanned > 0 ORDER BY started_at DESC LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id).bind(2, kChangeHistoryChecks);
    ChangeHistory history;
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return history;
        std::string started_at;
        std::optional<std::int64_t> changed, known;
        RowReader r(*stmt);
        r.text(started_at);
        r.optional_integer(changed);
        r.optional_integer(known);
        if (r.error()) return std::unexpected(*r.error());
        // Rows come newest first, so only the first may set the start. If its time does not parse,
        // the field stays empty instead of taking an older check's.
        if (first)
            if (auto at = parse_rfc3339(started_at)) history.previous_start = *at;
        // Skips only the share, as the start is already taken; a zero count must not reach the
        // division.
        if (!changed || !known || *known <= 0) continue;
        const double share = static_cast<double>(*changed) / static_cast<double>(*known);
        // Shares of 0.02, 0.10 and 0.05 leave 0.10. A lone share of 0 is stored too, which keeps
        // "nothing changed" apart from "never counted".
        history.usual_share = std::max(history.usual_share.value_or(0.0), share);
    }
}

std::expected<std::int64_t, std::string> load_previous_file_count(const Db::Guard& db,
                                                                  std::string_view backup_id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT files_scanned FROM checks WHERE backup_id = ?1 AND kind = 'check' AND "
        "files_scanned > 0 ORDER BY started_at DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, backup_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    std::int64_t files = 0;
    RowReader r(*stmt);
    r.integer(files);
    if (r.error()) return std::unexpected(*r.error());
    return files;
}

}  // namespace talmira
