#include "core/db.h"

#include <exception>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/utf8.h"
#include "core/check_verdict.h"
#include "core/exclusion.h"
#include "core/rows.h"
#include "platform/private_files.h"

namespace talmira {
namespace {

constexpr const char* kSchema[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA foreign_keys = ON",
    "CREATE TABLE IF NOT EXISTS backups (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT "
    "NULL, schedule TEXT NOT NULL, created_at TEXT NOT NULL, last_check_at TEXT, last_status "
    "TEXT NOT NULL DEFAULT 'pending', last_message TEXT)",
    "CREATE TABLE IF NOT EXISTS checks (id INTEGER PRIMARY KEY AUTOINCREMENT, backup_id TEXT NOT "
    "NULL REFERENCES backups(id) ON DELETE CASCADE, started_at TEXT NOT NULL, finished_at TEXT "
    "NOT NULL, status TEXT NOT NULL, message TEXT NOT NULL, files_scanned INTEGER NOT NULL, "
    "files_sampled INTEGER NOT NULL, files_changed_unexpectedly INTEGER NOT NULL, files_missing "
    "INTEGER NOT NULL, newest_file_at TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_checks_backup ON checks(backup_id, started_at DESC)",
    "CREATE TABLE IF NOT EXISTS file_hashes (backup_id TEXT NOT NULL REFERENCES backups(id) ON "
    "DELETE CASCADE, rel_path TEXT NOT NULL, size INTEGER NOT NULL, mtime TEXT NOT NULL, hash "
    "TEXT NOT NULL, last_seen TEXT NOT NULL, PRIMARY KEY (backup_id, rel_path))",
    // WAL with NORMAL sync cannot corrupt the file; a power cut may lose only the last commits,
    // while each of the many per-file statements of a check no longer waits for the disk.
    "PRAGMA synchronous = NORMAL",
};

// What each version adds to the one before it (index 0 takes version 0 to 1). Additions
// only: new columns and tables, so that the statements of earlier versions keep working.
constexpr std::initializer_list<const char*> kMigrations[] = {
    // When a file's content was last read, apart from when it was last found: the sample
    // of known files rotates by it.
    {"ALTER TABLE file_hashes ADD COLUMN last_hashed TEXT"},
    // Which files a check found changed, vanished or unreadable: the names (a capped number
    // per kind) beside the counts, so that a warning can say which file to restore.
    {"ALTER TABLE checks ADD COLUMN files_unreadable INTEGER NOT NULL DEFAULT 0",
     "CREATE TABLE check_files (check_id INTEGER NOT NULL REFERENCES checks(id) ON DELETE "
     "CASCADE, kind TEXT NOT NULL, rel_path TEXT NOT NULL, PRIMARY KEY (check_id, kind, "
     "rel_path)) WITHOUT ROWID"},
    // A failing or missing disk must not cost the baseline: rows of vanished files are kept
    // for a while (vanished_at), a file found changed behind its date keeps its good
    // fingerprint beside the content it has now (changed_hash) until that is dealt with, the
    // volume of the backup's folder at its last good check tells an unplugged disk from
    // vanished files, and a check names the files it found moved.
    {"ALTER TABLE file_hashes ADD COLUMN vanished_at TEXT",
     "ALTER TABLE file_hashes ADD COLUMN changed_hash TEXT",
     "ALTER TABLE backups ADD COLUMN root_volume TEXT",
     "ALTER TABLE checks ADD COLUMN files_moved INTEGER NOT NULL DEFAULT 0",
     "ALTER TABLE check_files ADD COLUMN moved_from TEXT"},
    // A full verification that was stopped or cut short goes on where it was: when it began
    // (every file read since then is done) and how many files its last walk found. The
    // index answers how much of a backup was read, and since when, without a walk.
    {"CREATE TABLE verifications (backup_id TEXT PRIMARY KEY REFERENCES backups(id) ON DELETE "
     "CASCADE, started_at TEXT NOT NULL, files INTEGER NOT NULL DEFAULT 0)",
     "CREATE INDEX idx_file_hashes_read ON file_hashes(backup_id, last_hashed) WHERE "
     "vanished_at IS NULL"},
    // Files a backup leaves out: its patterns, one per line; none for every backup so far.
    {"ALTER TABLE backups ADD COLUMN exclude TEXT NOT NULL DEFAULT ''"},
    // Alerts that leave the machine: a ping address per backup (none so far) and whether its
    // last delivery failed, and the app's own settings, one value per key.
    {"ALTER TABLE backups ADD COLUMN ping_url TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE backups ADD COLUMN ping_failure TEXT",
     "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID"},
    // Why each check ended as it did, and the backup's last check: reason words (reason.h),
    // which behaviour decides by; the rows written before are read from their messages.
    {"ALTER TABLE checks ADD COLUMN reasons TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE backups ADD COLUMN last_reasons TEXT NOT NULL DEFAULT ''"},
    // A damaged file can be put right from another copy: the history tells a restoration
    // (kind 'heal', with how many files it restored) from a check, and good copies are found
    // by their content. The index holds the first 64 bits of the fingerprint only, of rows
    // of files that are there: a quarter of the whole text's size, and as selective.
    {"ALTER TABLE checks ADD COLUMN kind TEXT NOT NULL DEFAULT 'check'",
     "ALTER TABLE checks ADD COLUMN files_healed INTEGER NOT NULL DEFAULT 0",
     "CREATE INDEX idx_file_hashes_content ON file_hashes(substr(hash, 1, 16)) WHERE "
     "vanished_at IS NULL"},
    // Where the findings are told to people (alert_store.h): each address, what it hears of,
    // how its last delivery went and when it last had the weekly summary.
    {"CREATE TABLE alert_targets (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, "
     "level TEXT NOT NULL, weekly INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
     "last_failure TEXT, last_summary_at TEXT)"},
    // A wave of changes is told from an update: backups whose files are only ever added, what
    // each file's content was when last read (content_kind.h), the fingerprint a file had
    // before a wave of changes replaced it (kept for a while, like a vanished file's), and per
    // check how many known files changed their date. The counts of earlier checks are none:
    // no history to judge by.
    {"ALTER TABLE backups ADD COLUMN append_only INTEGER NOT NULL DEFAULT 0",
     "ALTER TABLE file_hashes ADD COLUMN content_kind INTEGER",
     "ALTER TABLE file_hashes ADD COLUMN previous_hash TEXT",
     "ALTER TABLE file_hashes ADD COLUMN replaced_at TEXT",
     "CREATE INDEX idx_file_hashes_replaced ON file_hashes(backup_id, replaced_at) WHERE "
     "replaced_at IS NOT NULL",
     "ALTER TABLE checks ADD COLUMN files_date_changed INTEGER",
     "ALTER TABLE checks ADD COLUMN files_known INTEGER",
     "ALTER TABLE checks ADD COLUMN files_encrypted INTEGER NOT NULL DEFAULT 0"},
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// The reasons of the rows written before reasons were, read once from their messages: one
// statement per distinct message, so a long history costs a few statements.
std::expected<void, std::string> reasons_from_messages(sqlite3* db) {
    for (const auto& [select, update] :
         {std::pair{"SELECT DISTINCT message FROM checks",
                    "UPDATE checks SET reasons = ?1 WHERE message = ?2"},
          std::pair{"SELECT DISTINCT last_message FROM backups WHERE last_message IS NOT NULL",
                    "UPDATE backups SET last_reasons = ?1 WHERE last_message = ?2"}}) {
        auto messages = sqlite::Statement::prepare(db, select);
        if (!messages) return std::unexpected(messages.error());
        std::vector<std::string> found;
        for (;;) {
            auto row = messages->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto text = messages->text(0);
            if (!text) return std::unexpected(text.error());
            found.push_back(std::move(*text));
        }
        auto set = sqlite::Statement::prepare(db, update);
        if (!set) return std::unexpected(set.error());
        for (const auto& message : found) {
            const std::string words = reasons_text(reasons_of_message(message));
            if (words.empty()) continue;
            if (auto r = set->reset().bind(1, words).bind(2, message).run(); !r) return r;
        }
    }
    return {};
}

// What a version needs beyond its statements, run after them (index as kMigrations).
using MigrationStep = std::expected<void, std::string> (*)(sqlite3*);
constexpr MigrationStep kMigrationSteps[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, reasons_from_messages,
    nullptr, nullptr, nullptr};
static_assert(std::size(kMigrationSteps) == kSchemaVersion);

std::expected<int, std::string> user_version(sqlite3* db) {
    auto stmt = sqlite::Statement::prepare(db, "PRAGMA user_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    auto version = *row ? stmt->integer(0) : std::expected<std::int64_t, std::string>(0);
    if (!version) return std::unexpected(version.error());
    return static_cast<int>(*version);
}

std::string newer_schema_message(int version) {
    return "the database was written by a newer version of the app (schema " +
           std::to_string(version) + ", this version reads up to " +
           std::to_string(kSchemaVersion) + ")";
}

// Brings an older layout up to kSchemaVersion in one transaction: all of it or nothing.
// The version is read again inside the transaction, so a second run changes nothing.
std::expected<void, std::string> migrate(sqlite3* db) {
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto from = user_version(db);
    if (!from) return std::unexpected(from.error());
    if (*from > kSchemaVersion) return std::unexpected(newer_schema_message(*from));
    if (*from == kSchemaVersion) return tx->commit();
    for (int v = *from; v < kSchemaVersion; ++v) {
        for (const char* sql : kMigrations[v])
            if (auto r = sqlite::exec(db, sql); !r) return r;
        if (kMigrationSteps[v])
            if (auto r = kMigrationSteps[v](db); !r) return r;
    }
    if (auto r = sqlite::exec(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion)); !r)
        return r;
    return tx->commit();
}

constexpr const char* kSelectBackups =
    "SELECT id, name, path, schedule, created_at, last_check_at, last_status, last_message, "
    "exclude, ping_url, ping_failure, last_reasons, append_only FROM backups";

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(
    const std::expected<std::filesystem::path, std::string>& roaming, std::string_view identifier) {
    if (!roaming) return std::unexpected("app data dir must resolve: " + roaming.error());
    return *roaming / path_from_utf8(identifier);
}

std::expected<OpenedDatabase, std::string> open_database(
    const std::expected<std::filesystem::path, std::string>& roaming, std::string_view identifier) {
    auto dir = app_data_dir(roaming, identifier);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected("failed to create app data dir: " + ec.message());
    std::filesystem::path file = *dir / std::string(kDatabaseFileName);
    auto connection = open_database_file(file);
    if (!connection) return std::unexpected(std::move(connection.error()));
    platform::keep_to_owner(*dir, file);
    return OpenedDatabase{std::move(*connection), std::move(file)};
}

std::expected<sqlite::Connection, std::string> open_database_file(
    const std::filesystem::path& file) {
    const std::string utf8 = path_to_utf8(file);
    if (utf8.find('\0') != std::string::npos)
        return std::unexpected(std::string("failed to open sqlite database: path contains NUL"));
    if (!is_valid_utf8(utf8))
        return std::unexpected(
            std::string("failed to open sqlite database: path is not valid UTF-8"));

    platform::create_owner_only(file);
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(utf8.c_str(), &raw, flags, nullptr);
    sqlite::Connection conn(raw);
    if (rc != SQLITE_OK)
        return std::unexpected("failed to open sqlite database: " + sqlite::last_error(raw));

    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK)
        return std::unexpected("failed to set busy_timeout: " + sqlite::last_error(raw));

    // Nothing is written to a database from a newer version, not even the layout of ours.
    auto version = user_version(raw);
    if (!version) return std::unexpected("failed to init schema: " + version.error());
    if (*version > kSchemaVersion)
        return std::unexpected("failed to init schema: " + newer_schema_message(*version));

    for (const char* sql : kSchema) {
        auto stmt = sqlite::Statement::prepare(raw, sql);
        if (!stmt) return std::unexpected("failed to init schema: " + stmt.error());
        if (auto r = stmt->step(); !r)
            return std::unexpected("failed to init schema: " + r.error());
    }

    // Only an older layout takes the write lock: a current one starts beside another writer.
    if (*version < kSchemaVersion)
        if (auto r = migrate(raw); !r)
            return std::unexpected("failed to init schema: " + r.error());

    // Folds whatever an earlier run left in the write-ahead log into the file; a reader in
    // another process may prevent it, which is no reason not to start.
    if (auto stmt = sqlite::Statement::prepare(raw, "PRAGMA wal_checkpoint(TRUNCATE)"))
        (void)stmt->step();
    return conn;
}

Db::Db(sqlite::Connection connection) : connection_(std::move(connection)) {}

Db::Guard::Guard(Db* db, std::unique_lock<std::mutex> lock)
    : db_(db), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

Db::Guard::~Guard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
        db_->poisoned_.store(true);
}

std::expected<Db::Guard, PoisonedLock> Db::lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load()) return std::unexpected(PoisonedLock{});
    return Guard(this, std::move(l));
}

std::expected<std::vector<Backup>, std::string> load_backups(const Db::Guard& db) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(), std::string(kSelectBackups) + " ORDER BY created_at ASC");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Backup> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto b = backup_from_row(*stmt);
        if (!b) return std::unexpected(b.error());
        out.push_back(std::move(*b));
    }
}

std::expected<std::optional<Backup>, std::string> load_backup(const Db::Guard& db,
                                                              std::string_view id) {
    auto stmt =
        sqlite::Statement::prepare(db.connection(), std::string(kSelectBackups) + " WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Backup>();
    auto b = backup_from_row(*stmt);
    if (!b) return std::unexpected(b.error());
    return std::optional<Backup>(std::move(*b));
}

std::expected<std::vector<CheckRun>, std::string> load_history(const Db::Guard& db,
                                                               std::string_view id,
                                                               std::int64_t limit) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(), "SELECT " + std::string(kCheckRunColumns) +
                             " FROM checks WHERE backup_id = ?1 ORDER BY started_at DESC LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id).bind(2, limit);
    std::vector<CheckRun> runs;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto run = check_run_from_row(*stmt);
        if (!run) return std::unexpected(run.error());
        runs.push_back(std::move(*run));
    }
    return runs;
}

std::expected<std::optional<std::string>, std::string> load_last_ok_at(const Db::Guard& db,
                                                                       std::string_view id) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "SELECT finished_at FROM checks WHERE backup_id = ?1 AND status = 'ok' AND kind = "
        "'check' ORDER BY started_at DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    auto at = stmt->text(0);
    if (!at) return std::unexpected(at.error());
    return std::optional<std::string>(std::move(*at));
}

std::expected<void, std::string> insert_backup(const Db::Guard& db, const Backup& b) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "INSERT INTO backups (id, name, path, schedule, created_at, last_status, exclude, "
        "ping_url, append_only) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7, ?8)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, b.id)
        .bind(2, b.name)
        .bind(3, b.path)
        .bind(4, to_text(b.schedule))
        .bind(5, b.created_at)
        .bind(6, join_patterns(b.exclude))
        .bind(7, b.ping_url)
        .bind(8, static_cast<std::int64_t>(b.append_only));
    return stmt->run();
}

std::expected<void, std::string> save_backup(const Db::Guard& db, const Backup& b,
                                             BackupReset reset) {
    auto stmt = sqlite::Statement::prepare(
        db.connection(),
        "UPDATE backups SET name = ?2, path = ?3, schedule = ?4, exclude = ?5, root_volume = "
        "CASE WHEN ?6 THEN NULL ELSE root_volume END, ping_url = ?7, ping_failure = CASE "
        "WHEN ?8 THEN NULL ELSE ping_failure END, append_only = ?9 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, b.id)
        .bind(2, b.name)
        .bind(3, b.path)
        .bind(4, to_text(b.schedule))
        .bind(5, join_patterns(b.exclude))
        .bind(6, static_cast<std::int64_t>(reset.root_volume))
        .bind(7, b.ping_url)
        .bind(8, static_cast<std::int64_t>(reset.ping_failure))
        .bind(9, static_cast<std::int64_t>(b.append_only));
    return stmt->run();
}

std::expected<void, std::string> delete_backup(const Db::Guard& db, std::string_view id) {
    auto stmt = sqlite::Statement::prepare(db.connection(), "DELETE FROM backups WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    return stmt->run();
}

}  // namespace talmira
