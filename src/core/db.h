#pragma once
// The application's one database connection and the lock that guards it.
//
// The connection is opened without SQLite's own mutex, so the lock inside `Db` is the only
// thing that keeps two threads off it. The lock blocks, is not re-entrant, and carries a
// poisoned mark: when an exception unwinds through a holder, the lock is released and marked,
// and the mark is never cleared. Nobody holds the lock while waiting for anything else.
#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "core/sqlite.h"

namespace talmira {

inline constexpr std::string_view kDatabaseFileName = "dorvane.sqlite3";
// The layout this program reads and writes, kept in PRAGMA user_version. A database without
// a version is one of the first layout (0); older ones are upgraded at start-up, newer ones
// are refused untouched.
inline constexpr int kSchemaVersion = 10;
// A fault of this program, worded like the other program faults (kProgramFaultLeadIn): once
// a task failed while holding the database, nothing more is asked of it until a new start.
inline constexpr std::string_view kPoisonedLockMessage =
    "Внутренняя ошибка программы: после сбоя другой задачи база данных закрыта до перезапуска";

// The data directory: the per-user roaming application-data folder joined with `identifier`.
// `roaming` is the platform's answer for that folder (or why it has none).
std::expected<std::filesystem::path, std::string> app_data_dir(
    const std::expected<std::filesystem::path, std::string>& roaming, std::string_view identifier);

// An open, prepared database and the file it lives in. The path is resolved here only:
// whoever needs to know where the app's own files are (the check keeps them out of a
// backup's walk) takes it from here.
struct OpenedDatabase {
    sqlite::Connection connection;
    std::filesystem::path file;
};

// Resolves and creates the data directory, opens `dorvane.sqlite3` in it and prepares the
// schema. Errors read "<step message>: <cause>", e.g. "failed to init schema: file is not a
// database"; they end start-up.
std::expected<OpenedDatabase, std::string> open_database(
    const std::expected<std::filesystem::path, std::string>& roaming, std::string_view identifier);

// Opens and prepares the database file at `file` (the steps after the directory exists):
// the schema, then the upgrade of an older layout in one transaction. A file it makes is its
// owner's alone, as are its -wal and -shm (private_files.h).
std::expected<sqlite::Connection, std::string> open_database_file(
    const std::filesystem::path& file);

struct PoisonedLock {};

class Db {
  public:
    explicit Db(sqlite::Connection connection);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Exclusive use of the connection for as long as the guard lives.
    class Guard {
      public:
        sqlite3* connection() const { return db_->connection_.get(); }
        ~Guard();
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;

      private:
        friend class Db;
        Guard(Db* db, std::unique_lock<std::mutex> lock);
        Db* db_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    // Waits for the lock; a poisoned lock yields PoisonedLock instead of the connection.
    std::expected<Guard, PoisonedLock> lock();
    bool poisoned() const { return poisoned_.load(); }

  private:
    sqlite::Connection connection_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// Every backup, oldest `created_at` first. Call with the lock held.
std::expected<std::vector<Backup>, std::string> load_backups(const Db::Guard& db);

// The backup with `id`, or none. Call with the lock held.
std::expected<std::optional<Backup>, std::string> load_backup(const Db::Guard& db,
                                                              std::string_view id);

// The backup's checks, newest first, at most `limit` of them. Call with the lock held.
std::expected<std::vector<CheckRun>, std::string> load_history(const Db::Guard& db,
                                                               std::string_view id,
                                                               std::int64_t limit);

// When the backup's latest ok check ended, or none. Call with the lock held.
std::expected<std::optional<std::string>, std::string> load_last_ok_at(const Db::Guard& db,
                                                                       std::string_view id);

// Adds `backup` as one never checked: its id, name, path, schedule, created_at, patterns and
// ping address. Call with the lock held.
std::expected<void, std::string> insert_backup(const Db::Guard& db, const Backup& backup);

// What a backup that is saved no longer keeps: the volume remembered for its folder, once the
// folder is another one, and the failure of its last ping, once it pings another address.
struct BackupReset {
    bool root_volume = false;
    bool ping_failure = false;
};

// Writes the backup's name, path, schedule, patterns and ping address over its row and forgets
// what `reset` says; its fingerprints, history and verdict stay. Call with the lock held.
std::expected<void, std::string> save_backup(const Db::Guard& db, const Backup& backup,
                                             BackupReset reset = {});

// Removes the backup and, through the foreign keys, all that is kept for it: fingerprints,
// history, an unfinished verification. An id not there is no error. Call with the lock held.
std::expected<void, std::string> delete_backup(const Db::Guard& db, std::string_view id);

}  // namespace talmira
