#pragma once
// For tests that kill a process in the middle of its work (POSIX): reading the database it
// left, and dying at a chosen row change.
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "core/sqlite.h"

namespace talmira::testing {

// Read with a connection of its own, opened after the killed process is gone.
inline std::string query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return "cannot open";
    const sqlite::Connection c(raw);
    auto stmt = sqlite::Statement::prepare(raw, sql);
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return "<none>";
    if (auto t = stmt->text(0)) return *t;
    if (auto i = stmt->integer(0)) return std::to_string(*i);
    return "<null>";
}

// Row changes left before the process kills itself, counted by `die_at_row_change` set as
// the connection's update hook.
inline int rows_to_death = 0;

inline void die_at_row_change(void*, int, const char*, const char*, sqlite3_int64) {
    if (--rows_to_death == 0) ::raise(SIGKILL);
}

}  // namespace talmira::testing
