/*
 * Builds Backup and CheckRun records from result rows. Each function reads the columns strictly in
 * order through a RowReader, checks once for an error, and only then converts the texts that stand
 * for enumerations, sets or patterns.
 */
#include "core/rows.h"

#include "core/exclusion.h"
#include "core/row_reader.h"

namespace talmira {
// Each call on the reader takes the next column, so the order of these calls is the order of the
// SELECT. A column added or moved in one place only would shift each later field onto its
// neighbour's value.
std::expected<Backup, std::string> backup_from_row(const sqlite::Statement& row) {
    Backup b;
    std::string schedule, status;
    RowReader r(row);
    r.text(b.id);
    r.text(b.name);
    r.text(b.path);
    r.text(schedule);
    r.text(b.created_at);
    r.optional_text(b.last_check_at);
    r.text(status);
    r.optional_text(b.last_message);
    std::string exclude;
    r.text(exclude);
    r.text(b.ping_url);
    r.optional_text(b.ping_failure);
    std::string reasons;
    r.text(reasons);
    std::int64_t append_only = 0;
    r.integer(append_only);
    // One check covers all the reads: after the first error the reader leaves later fields
    // untouched and keeps that error. The conversions below therefore never see a half-read row.
    if (r.error()) return std::unexpected(*r.error());
    b.append_only = append_only != 0;
    b.last_reasons = reasons_from_text(reasons);
    b.exclude = split_patterns(exclude);
    b.schedule = schedule_from_db_text(schedule);
    b.last_status = status_from_db_text(status);
    return b;
}

// Must follow kCheckRunColumns column by column. The two optional counts keep a null as none,
// apart from a stored 0.
std::expected<CheckRun, std::string> check_run_from_row(const sqlite::Statement& row) {
    CheckRun c;
    std::string status;
    RowReader r(row);
    r.integer(c.id);
    r.text(c.backup_id);
    r.text(c.started_at);
    r.text(c.finished_at);
    r.text(status);
    r.text(c.message);
    r.integer(c.files_scanned);
    r.integer(c.files_sampled);
    r.integer(c.files_changed_unexpectedly);
    r.integer(c.files_missing);
    r.optional_text(c.newest_file_at);
    r.integer(c.files_unreadable);
    r.integer(c.files_moved);
    std::string reasons, kind;
    r.text(reasons);
    r.text(kind);
    r.integer(c.files_healed);
    r.optional_integer(c.files_date_changed);
    r.optional_integer(c.files_known);
    r.integer(c.files_encrypted);
    if (r.error()) return std::unexpected(*r.error());
    c.reasons = reasons_from_text(reasons);
    c.kind = entry_kind_from_db_text(kind);
    c.status = status_from_db_text(status);
    return c;
}

}  // namespace talmira
