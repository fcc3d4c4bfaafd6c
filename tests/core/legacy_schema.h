#pragma once
// A database file as the first released version left it: the same tables without a schema
// version, and rows in them. Upgrades are tested against it.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "base/utf8.h"

namespace talmira::testing {

inline constexpr const char* kFirstLayout =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE backups (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, "
    "schedule TEXT NOT NULL, created_at TEXT NOT NULL, last_check_at TEXT, last_status TEXT NOT "
    "NULL DEFAULT 'pending', last_message TEXT);"
    "CREATE TABLE checks (id INTEGER PRIMARY KEY AUTOINCREMENT, backup_id TEXT NOT NULL "
    "REFERENCES backups(id) ON DELETE CASCADE, started_at TEXT NOT NULL, finished_at TEXT NOT "
    "NULL, status TEXT NOT NULL, message TEXT NOT NULL, files_scanned INTEGER NOT NULL, "
    "files_sampled INTEGER NOT NULL, files_changed_unexpectedly INTEGER NOT NULL, files_missing "
    "INTEGER NOT NULL, newest_file_at TEXT);"
    "CREATE INDEX idx_checks_backup ON checks(backup_id, started_at DESC);"
    "CREATE TABLE file_hashes (backup_id TEXT NOT NULL REFERENCES backups(id) ON DELETE CASCADE, "
    "rel_path TEXT NOT NULL, size INTEGER NOT NULL, mtime TEXT NOT NULL, hash TEXT NOT NULL, "
    "last_seen TEXT NOT NULL, PRIMARY KEY (backup_id, rel_path));";

// Creates `file` with the first layout, then runs `rows_sql` on it; the error is SQLite's.
inline std::string make_first_layout_database(const std::filesystem::path& file,
                                              const std::string& rows_sql) {
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(path_to_utf8(file).c_str(), &db) != SQLITE_OK) error = "cannot open";
    for (const std::string& sql : {std::string(kFirstLayout), rows_sql}) {
        char* message = nullptr;
        if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

}  // namespace talmira::testing
