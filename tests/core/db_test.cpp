/*
 * Tests how the database is opened, secured, upgraded and locked, using real SQLite files in a
 * temporary folder. Each test goes through open_database or open_database_file, wraps the
 * connection in a Db where it needs one, and takes a Guard from lock() before running SQL on it.
 * Results are then read back as text by query_text or through the row loaders, so the schema and
 * the code that reads it are checked together. Several tests close one connection and open the
 * same file again, so the scopes around Db and Guard are part of what they test.
 */
#include "core/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "child_process.h"
#include "core/rows.h"
#include "legacy_schema.h"
#include "temp_dir.h"

namespace talmira {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs SQL on a guarded connection and fails the test on error.
void exec(const Db::Guard& g, const std::string& sql) {
    // ASSERT_EQ leaves only this helper when it fails: the test is marked as failed, but its
    // caller carries on with the next statement.
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(g.connection(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
}

// For statements that are expected to fail: hands back SQLite's own message instead of failing the
// test. The message is copied into a string before sqlite3_free releases the buffer it came from.
std::expected<void, std::string> try_exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string msg = err ? err : "";
    sqlite3_free(err);
    return std::unexpected(msg);
}

std::string query_text(sqlite3* db, const std::string& sql) {
    auto stmt = sqlite::Statement::prepare(db, sql);
    if (!stmt || !stmt->step().value_or(false)) return "<none>";
    auto t = stmt->text(0);
    if (t) return *t;
    return std::to_string(stmt->integer(0).value_or(-1));
}

// GoogleTest builds a new fixture for each test, so tests share no database. The roaming folder is
// only named here, not created: tests that need something in place before the first open must
// create the folders themselves.
class DatabaseTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path roaming() const { return tmp / "roaming"; }
    fs::path file() const { return roaming() / "ru.talmira.desktop" / "dorvane.sqlite3"; }
    // Can be called more than once in a test; each call opens the same file with another
    // connection. The path check ties file(), which other tests use to reach the database
    // directly, to the place open_database really chose.
    Db open() {
        auto opened = open_database(roaming(), "ru.talmira.desktop");
        EXPECT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->file, file());
        return Db(std::move(opened->connection));
    }
    // The id and date are pasted into the SQL as they are, so they must not contain a single
    // quote. Columns not named here take their defaults, which some tests rely on.
    static void insert_backup(const Db::Guard& g, const std::string& id,
                              const std::string& created = "2024-01-01T00:00:00+00:00") {
        exec(g, "INSERT INTO backups (id, name, path, schedule, created_at) VALUES ('" + id +
                    "', 'n', '/p', 'daily', '" + created + "')");
    }
};

TEST_F(DatabaseTest, FirstStartCreatesFolderFileAndSchemaInWalMode) {
    ASSERT_FALSE(fs::exists(roaming()));
    Db db = open();
    ASSERT_TRUE(fs::exists(file()));
#if !defined(_WIN32)
    // It holds ping addresses with their tokens: its user's alone.
    for (const auto* suffix : {"", "-wal", "-shm"}) {
        const fs::path f = file().string() + suffix;
        // SQLite creates the -wal and -shm files when it needs them, so their absence is no
        // failure here; the main file was already asserted above.
        if (fs::exists(f)) {
            EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write)
                << f;
        }
    }
    EXPECT_EQ(fs::status(file().parent_path()).permissions(), fs::perms::owner_all);
#endif
    auto g = db.lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(query_text(g->connection(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(g->connection(), "PRAGMA foreign_keys"), "1");
    // The inner query sorts the names first, because group_concat by itself promises no order. The
    // filter drops SQLite's internal objects, such as the automatic indexes and the table behind
    // AUTOINCREMENT.
    EXPECT_EQ(query_text(g->connection(),
                         "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                         "WHERE name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "alert_targets,backups,check_files,checks,file_hashes,idx_checks_backup,idx_file_"
              "hashes_content,"
              "idx_file_hashes_read,idx_file_hashes_replaced,"
              "settings,verifications");
    insert_backup(*g, "a");
    // insert_backup does not name last_status, so "pending" can only come from the schema.
    EXPECT_EQ(query_text(g->connection(), "SELECT last_status FROM backups"), "pending");
}

#if !defined(_WIN32)
// Sets the process's umask for as long as it lives.
class Umask {
  public:
    // umask() returns the mask it replaces, and that is what the destructor puts back. The mask
    // belongs to the whole process, so files made by other threads are affected too while this
    // object lives. Copying is ruled out because a second destructor would restore the mask a
    // second time.
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t before_;
};

// "600": a mode as ls and chmod write it.
std::string octal(fs::perms mode) {
    // fs::perms is a scoped enum with no stream output, hence the cast. Owner read and write are
    // 0400 and 0200, which together print as "600".
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(mode);
    return text.str();
}

// Ping addresses with their tokens live in every database, the app's and one talmira-cli --db
// makes anywhere: a new one is its owner's alone under a umask that lets others read, and so
// are its -wal and -shm once written to. A file the user made keeps the mode given to it; the
// app's own is set right at each start.
TEST_F(DatabaseTest, ADatabaseAndItsLogsAreTheOwnersAloneUnderAnOpenUmask) {
    // 022 takes away only the write bits of group and others: a file requested with 0666 would end
    // up as 644. A result of 600 therefore has to come from the opening code, not from the umask.
    const Umask lets_others_read(022);
    // The three modes are 600, 640 and 644, each adding one read bit to the one before.
    constexpr auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    constexpr auto group_reads = owner_only | fs::perms::group_read;
    constexpr auto all_read = group_reads | fs::perms::others_read;
    struct Case {
        const char* label;
        bool app;                         // open_database, else open_database_file (--db)
        std::optional<fs::perms> before;  // an empty file there already, with this mode
        fs::perms mode;
    };
    const Case cases[] = {
        {"the app's, new", true, std::nullopt, owner_only},
        {"the app's, readable by all", true, all_read, owner_only},
        {"--db, new", false, std::nullopt, owner_only},
        {"--db, as its user made it", false, group_reads, group_reads},
    };
    // Reduces open_database's result to the connection or the error, so that both ways of opening
    // fit the single conditional expression in the loop.
    const auto app_connection = [&]() -> std::expected<sqlite::Connection, std::string> {
        auto opened = open_database(roaming(), "ru.talmira.desktop");
        if (!opened) return std::unexpected(opened.error());
        return std::move(opened->connection);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path at = c.app ? file() : tmp / (std::string(c.label) + ".sqlite3");
        // Both app cases use the same path, so the folder is cleared before each case; otherwise
        // the second would meet the first one's database. The Db of the previous round is already
        // closed by then, as it lives inside the loop body.
        fs::remove_all(roaming());
        if (c.before) {
            fs::create_directories(at.parent_path());
            // The temporary stream creates an empty file and closes it at once; SQLite accepts an
            // empty file as a new database. The mode is set afterwards with fs::permissions, which
            // the umask does not influence.
            std::ofstream{at};
            fs::permissions(at, *c.before);
        }
        auto connection = c.app ? app_connection() : open_database_file(at);
        ASSERT_TRUE(connection) << connection.error();
        Db db(std::move(*connection));
        // The write brings the -wal and -shm files into being, and db must stay open while they
        // are examined, since SQLite normally removes both when the last connection closes.
        insert_backup(db.lock().value(), "a");
        for (const auto* suffix : {"", "-wal", "-shm"}) {
            const fs::path f = at.string() + suffix;
            ASSERT_TRUE(fs::exists(f)) << f;
            EXPECT_EQ(octal(fs::status(f).permissions()), octal(c.mode)) << f;
        }
    }
}
#endif

TEST_F(DatabaseTest, ReopenKeepsEveryRow) {
    {
        // The inner scope ends the first connection before the second open, with the guard
        // destroyed ahead of its Db. The newer row is inserted first, so the order checked below
        // cannot be mere insertion order.
        Db db = open();
        auto g = db.lock();
        insert_backup(*g, "a", "2024-01-02T00:00:00+00:00");
        insert_backup(*g, "b", "2024-01-01T00:00:00+00:00");
    }
    Db db = open();
    auto g = db.lock();
    auto list = load_backups(*g);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "b");  // oldest created_at first
    EXPECT_EQ((*list)[1].id, "a");
}

TEST_F(DatabaseTest, DeletingABackupCascadesAndForeignKeysAreEnforced) {
    Db db = open();
    auto g = db.lock();
    insert_backup(*g, "a");
    exec(*g,
         "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
         "files_scanned, files_sampled, files_changed_unexpectedly, files_missing) VALUES "
         "('a', 's', 'f', 'ok', 'm', 0, 0, 0, 0)");
    exec(*g,
         "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, last_seen) VALUES ('a', "
         "'x', 1, 'm', 'h', 's')");
    exec(*g, "DELETE FROM backups WHERE id = 'a'");
    EXPECT_EQ(query_text(g->connection(), "SELECT count(*) FROM checks"), "0");
    EXPECT_EQ(query_text(g->connection(), "SELECT count(*) FROM file_hashes"), "0");

    // No backup has the id 'nobody', so both inserts break the reference to backups. This checks
    // enforcement on insert, where the deletion above checked the cascade.
    auto r1 = try_exec(g->connection(),
                       "INSERT INTO file_hashes (backup_id, rel_path, size, mtime, hash, "
                       "last_seen) VALUES ('nobody', 'x', 1, 'm', 'h', 's')");
    auto r2 = try_exec(g->connection(),
                       "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
                       "files_scanned, files_sampled, files_changed_unexpectedly, files_missing) "
                       "VALUES ('nobody', 's', 'f', 'ok', 'm', 0, 0, 0, 0)");
    ASSERT_FALSE(r1);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r1.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(r2.error(), "FOREIGN KEY constraint failed");
}

TEST_F(DatabaseTest, CheckIdsAreNeverReused) {
    Db db = open();
    auto g = db.lock();
    insert_backup(*g, "a");
    const std::string insert =
        "INSERT INTO checks (backup_id, started_at, finished_at, status, message, files_scanned, "
        "files_sampled, files_changed_unexpectedly, files_missing) VALUES ('a', 's', 'f', 'ok', "
        "'m', 0, 0, 0, 0)";
    exec(*g, insert);
    exec(*g, insert);
    // Removes the highest id. A plain SQLite rowid would be handed out again as max + 1, here 1 +
    // 1 = 2; the expected 3 shows that the deleted id stays used up.
    exec(*g, "DELETE FROM checks WHERE id = 2");
    exec(*g, insert);
    EXPECT_EQ(query_text(g->connection(), "SELECT max(id) FROM checks"), "3");
}

TEST_F(DatabaseTest, LeftoverWriteAheadLogIsTruncatedAtTheNextOpen) {
    {
        Db db = open();
        auto g = db.lock();
        // Leave the log behind, as a process that ended without closing would.
        ASSERT_EQ(sqlite3_db_config(g->connection(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
                  SQLITE_OK);
        // Stops SQLite from moving the log into the main file by itself once it has grown enough,
        // so the 50 inserts stay in the log.
        exec(*g, "PRAGMA wal_autocheckpoint = 0");
        for (int i = 0; i < 50; ++i) insert_backup(*g, "id" + std::to_string(i));
    }
    const fs::path wal = file().string() + "-wal";
    // Confirms the set-up: without a non-empty log left behind, the check after the reopen would
    // prove nothing.
    ASSERT_GT(fs::file_size(wal), 0u);
    Db db = open();
    EXPECT_EQ(fs::file_size(wal), 0u);
    auto g = db.lock();
    // The log must have been emptied by moving its rows into the main file, not by discarding
    // them.
    EXPECT_EQ(load_backups(*g)->size(), 50u);
}

TEST_F(DatabaseTest, StartUpFailuresCarryTheStepMessage) {
    // A file that is not a database.
    fs::create_directories(file().parent_path());
    // SQLite looks at a file's header only on first access, not on opening, which is why the error
    // carries the schema step's prefix rather than the one for opening.
    std::ofstream(file()) << std::string(4096, 'x');
    auto bad = open_database(roaming(), "ru.talmira.desktop");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "failed to init schema: file is not a database");

    // A data directory that cannot be created: a file stands where a folder must go.
    std::ofstream(tmp / "plainfile") << "x";
    auto no_dir = open_database(tmp / "plainfile", "ru.talmira.desktop");
    ASSERT_FALSE(no_dir);
    // Only the prefix is compared, because the rest of the message comes from the operating
    // system.
    EXPECT_TRUE(no_dir.error().starts_with("failed to create app data dir: ")) << no_dir.error();

    // The folder is passed as an expected, so a caller whose lookup failed can hand the failure
    // straight in and get it back behind the step's prefix.
    auto unresolved = open_database(std::unexpected(std::string("no HOME")), "ru.talmira.desktop");
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "app data dir must resolve: no HOME");

#if !defined(_WIN32)  // a name that is not UTF-8 exists on POSIX only (bytes, not UTF-16)
    // The byte 0xFF never occurs in valid UTF-8. The escape ends at the dot, because a hex escape
    // takes in every hex digit that follows it.
    auto not_utf8 = open_database_file(tmp / "bad\xff.sqlite3");
    ASSERT_FALSE(not_utf8);
    EXPECT_TRUE(not_utf8.error().starts_with("failed to open sqlite database: "));
#endif
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(DatabaseTest, AFirstLayoutDatabaseIsUpgradedInPlaceWithEveryRow) {
    fs::create_directories(file().parent_path());
    // The file_hashes inserts name no columns, so they fit only the first layout's six;
    // last_hashed is what the upgrade adds.
    ASSERT_EQ(testing::make_first_layout_database(
                  file(),
                  "INSERT INTO backups (id, name, path, schedule, created_at) VALUES "
                  "('a', 'Фото', '/p', 'weekly', '2024-01-01T00:00:00+00:00');"
                  "INSERT INTO checks (backup_id, started_at, finished_at, status, message, "
                  "files_scanned, files_sampled, files_changed_unexpectedly, files_missing) "
                  "VALUES ('a', 's', 'f', 'ok', 'm', 2, 2, 0, 0);"
                  "INSERT INTO file_hashes VALUES ('a', 'x', 1, 'm', 'h', 's');"
                  "INSERT INTO file_hashes VALUES ('a', 'y', 2, 'm', 'h', 's');"),
              "");
    for (int start = 0; start < 2; ++start) {  // the second start finds nothing to do
        Db db = open();
        auto g = db.lock();
        EXPECT_EQ(query_text(g->connection(), "PRAGMA user_version"),
                  std::to_string(kSchemaVersion));
        // Joining text with NULL gives NULL, and group_concat skips NULLs, so without ifnull the
        // rows never hashed would vanish from the result.
        EXPECT_EQ(query_text(g->connection(),
                             "SELECT group_concat(rel_path || ':' || size || ':' || "
                             "ifnull(last_hashed, 'never'), ',') FROM file_hashes"),
                  "x:1:never,y:2:never");
        EXPECT_EQ(query_text(g->connection(), "SELECT count(*) FROM checks"), "1");
        EXPECT_EQ(load_backup(*g, "a").value()->name, "Фото");
        // A backup of an older version leaves nothing out and pings nowhere; the settings
        // are all at their defaults.
        EXPECT_EQ(load_backup(*g, "a").value()->exclude, std::vector<std::string>{});
        EXPECT_EQ(load_backup(*g, "a").value()->ping_url, "");
        EXPECT_EQ(load_backup(*g, "a").value()->ping_failure, std::nullopt);
        EXPECT_EQ(query_text(g->connection(), "SELECT count(*) FROM settings"), "0");
    }
}

TEST_F(DatabaseTest, AnUpgradeThatFailsChangesNothing) {
    fs::create_directories(file().parent_path());
    // A column of that name already there: the upgrade's statement fails half-way through.
    ASSERT_EQ(testing::make_first_layout_database(
                  file(),
                  "ALTER TABLE file_hashes ADD COLUMN last_hashed TEXT;"
                  "INSERT INTO backups (id, name, path, schedule, created_at) VALUES "
                  "('a', 'n', '/p', 'daily', 'c');"),
              "");
    auto r = open_database(roaming(), "ru.talmira.desktop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to init schema: duplicate column name: last_hashed");
    // Opened with plain SQLite, because open_database would attempt the upgrade again. A version
    // still at 0 and the backup still present show that the failed upgrade was rolled back.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(file()).c_str(), &raw), SQLITE_OK);
    const sqlite::Connection check(raw);
    EXPECT_EQ(query_text(raw, "PRAGMA user_version"), "0");
    EXPECT_EQ(query_text(raw, "SELECT count(*) FROM backups"), "1");
}

TEST_F(DatabaseTest, ADatabaseFromANewerVersionIsRefusedUntouched) {
    { Db db = open(); }
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_to_utf8(file()).c_str(), &raw), SQLITE_OK);
        const sqlite::Connection newer(raw);
        // The checkpoint moves the new version number from the log into the main file, so the byte
        // comparison below covers it. The connection's scope ends before the bytes are read.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99; PRAGMA wal_checkpoint(TRUNCATE)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    const std::string before = file_bytes(file());
    auto r = open_database(roaming(), "ru.talmira.desktop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "failed to init schema: the database was written by a newer version of the app "
              "(schema 99, this version reads up to " +
                  std::to_string(kSchemaVersion) + ")");
    EXPECT_EQ(file_bytes(file()), before);
}

TEST_F(DatabaseTest, AWriteLockHeldByAnotherProcessFailsAfterTheBusyTimeout) {
    // Opened first: the start-up checkpoint itself waits for a writer in another process.
    Db db = open();
    // The other process must keep its lock longer than the insert waits; released sooner, the
    // insert would succeed and the test fail. holding() is checked first so that the clock starts
    // with the lock already in place.
    const testing::WriteLockHolder other(file(), 8);
    ASSERT_TRUE(other.holding());

    // This lock guards the Db inside this process and is separate from SQLite's file lock, so it
    // can be taken while the other process is writing.
    auto g = db.lock();
    const auto start = std::chrono::steady_clock::now();
    auto r = try_exec(g->connection(),
                      "INSERT INTO backups (id, name, path, schedule, created_at) VALUES "
                      "('x', 'n', '/p', 'daily', 'c')");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "database is locked");
    // The busy timeout is behaviour: the write must have waited for it rather than fail at once.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST_F(DatabaseTest, ALockPoisonedByAFailingHolderStaysPoisoned) {
    Db db = open();
    // The throw destroys g during unwinding, and that is what poisons the lock. The exception is
    // caught inside the thread, since one escaping it would end the process, and join() makes the
    // outcome visible before the checks.
    std::thread([&] {
        try {
            auto g = db.lock();
            throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
    }).join();
    EXPECT_TRUE(db.poisoned());
    EXPECT_FALSE(db.lock());
    // Asked twice because a refused lock() must not clear the poison.
    EXPECT_FALSE(db.lock());

    // A holder that returns normally does not poison.
    Db healthy = open();
    { auto g = healthy.lock(); }
    EXPECT_TRUE(healthy.lock());
}

TEST_F(DatabaseTest, WronglyTypedColumnFailsTheReadNamingTheColumn) {
    Db db = open();
    auto g = db.lock();
    // 'Weekly' and 'OK' are text but not values the loader recognises, since case matters. They
    // read as daily and pending instead of failing the row.
    exec(*g,
         "INSERT INTO backups (id, name, path, schedule, created_at, last_status) VALUES "
         "('a', 'n', '/p', 'Weekly', 'c', 'OK')");
    auto one = load_backup(*g, "a");
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->schedule, Schedule::daily);
    EXPECT_EQ((*one)->last_status, CheckStatus::pending);
    EXPECT_FALSE((*one)->last_check_at);
    // A missing row is a success holding an empty optional, so value() does not throw; only a
    // failed read is an error.
    EXPECT_FALSE(load_backup(*g, "missing").value());

    // A blob keeps its storage class even in a TEXT column.
    exec(*g, "UPDATE backups SET name = x'6e'");
    auto all = load_backups(*g);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().find("`name`"), std::string::npos) << all.error();
    auto single = load_backup(*g, "a");
    ASSERT_FALSE(single);
    EXPECT_NE(single.error().find("`name`"), std::string::npos);
}

}  // namespace
}  // namespace talmira
