#pragma once
// Result rows to records, by column position. A value of the wrong storage class fails the
// whole row with a conversion error that names the column; no default takes its place.
#include <expected>
#include <string>

#include "core/records.h"
#include "core/sqlite.h"

namespace talmira {

// Columns: id, name, path, schedule, created_at, last_check_at, last_status, last_message,
// exclude, ping_url, ping_failure, last_reasons.
std::expected<Backup, std::string> backup_from_row(const sqlite::Statement& row);

// Columns: id, backup_id, started_at, finished_at, status, message, files_scanned,
// files_sampled, files_changed_unexpectedly, files_missing, newest_file_at, files_unreadable,
// files_moved, reasons, kind, files_healed.
std::expected<CheckRun, std::string> check_run_from_row(const sqlite::Statement& row);

}  // namespace talmira
