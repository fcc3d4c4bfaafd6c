#pragma once
// Result rows to records, by column position. A value of the wrong storage class fails the
// whole row with a conversion error that names the column; no default takes its place.
#include <expected>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/sqlite.h"

namespace talmira {

// Columns: id, name, path, schedule, created_at, last_check_at, last_status, last_message,
// exclude, ping_url, ping_failure, last_reasons, append_only.
std::expected<Backup, std::string> backup_from_row(const sqlite::Statement& row);

// The columns check_run_from_row reads, in its order, for a SELECT of the checks table.
inline constexpr std::string_view kCheckRunColumns =
    "id, backup_id, started_at, finished_at, status, message, files_scanned, files_sampled, "
    "files_changed_unexpectedly, files_missing, newest_file_at, files_unreadable, files_moved, "
    "reasons, kind, files_healed, files_date_changed, files_known, files_encrypted";

std::expected<CheckRun, std::string> check_run_from_row(const sqlite::Statement& row);

}  // namespace talmira
