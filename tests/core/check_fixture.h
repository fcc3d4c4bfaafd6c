#pragma once
// A real database file and a real backup folder for check-run tests, plus an announcer that
// records what it is told.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/check_run.h"
#include "core/check_runner.h"
#include "core/db.h"
#include "core/wire.h"
#include "file_times.h"
#include "temp_dir.h"

namespace talmira::testing {

// Progress events are kept apart from the announcements of a finished check; `sequence`
// has the names of both in the order they came. `on_progress`, when set, sees each progress
// event as it comes, on the check's thread: a test acts at a given moment of a check there.
struct RecordingAnnouncer : CheckAnnouncer {
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> progress;
    std::vector<std::string> sequence;
    std::function<void(const Json&)> on_progress;
    void show_notification(const std::string& title, const std::string& body) override {
        notifications.emplace_back(title, body);
    }
    void emit_event(std::string_view name, const std::string& payload) override {
        sequence.emplace_back(name);
        if (name == kCheckProgressEvent) {
            progress.push_back(payload);
            if (on_progress) on_progress(Json::parse(payload));
        } else {
            events.emplace_back(std::string(name), payload);
        }
    }
    void clear() {
        notifications.clear();
        events.clear();
        progress.clear();
        sequence.clear();
    }
};

class CheckFixture {
  public:
    TempDir tmp;
    std::filesystem::path folder = tmp / "backup";
    std::filesystem::path database_file = tmp / "data" / "dorvane.sqlite3";
    Db db{open()};
    RecordingAnnouncer announcer;
    CheckEnv env{db, announcer, database_file};
    // Reads `env` as each run is let go: a test may change it between runs.
    CheckRunner runner{env};
    CheckStops& stops = runner.stops();

    CheckFixture() { std::filesystem::create_directories(folder); }

    sqlite::Connection open() {
        std::filesystem::create_directories(database_file.parent_path());
        return std::move(open_database_file(database_file).value());
    }

    // Adds a backup row and returns its id.
    std::string add_backup(const std::string& path, Schedule schedule = Schedule::daily,
                           const std::string& id = "b1", const std::string& name = "Фото") {
        auto g = db.lock().value();
        auto stmt = sqlite::Statement::prepare(
            g.connection(),
            "INSERT INTO backups (id, name, path, schedule, created_at, last_status) VALUES "
            "(?1, ?2, ?3, ?4, '2024-01-01T00:00:00+00:00', 'pending')");
        stmt->bind(1, id).bind(2, name).bind(3, path).bind(4, to_text(schedule));
        EXPECT_TRUE(stmt->run());
        return id;
    }

    // Writes a file under the backup folder; `mtime_seconds` 0 keeps the current time.
    std::filesystem::path write(const std::string& rel, const std::string& content,
                                std::int64_t mtime_seconds = 0) {
        const auto p = folder / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        if (mtime_seconds) set_mtime(p, mtime_seconds);
        return p;
    }

    static void set_mtime(const std::filesystem::path& p, std::int64_t seconds, long nanos = 0) {
        ASSERT_TRUE(testing::set_file_mtime(p, seconds, nanos)) << p;
    }

    std::expected<CheckEnd, Failure> check(const std::string& id = "b1") {
        return runner.run(RunKind::check, id);
    }
    std::expected<CheckEnd, Failure> verify(const std::string& id = "b1") {
        return runner.run(RunKind::verification, id);
    }

    std::string scalar(const std::string& sql) {
        auto g = db.lock().value();
        auto stmt = sqlite::Statement::prepare(g.connection(), sql).value();
        if (!stmt.step().value_or(false)) return "<none>";
        if (auto t = stmt.text(0)) return *t;
        if (auto i = stmt.integer(0)) return std::to_string(*i);
        return "<null>";
    }

    CheckRun last_run(const std::string& id = "b1") {
        auto g = db.lock().value();
        auto stmt = sqlite::Statement::prepare(
                        g.connection(),
                        "SELECT id, backup_id, started_at, finished_at, status, message, "
                        "files_scanned, files_sampled, files_changed_unexpectedly, files_missing, "
                        "newest_file_at, files_unreadable, files_moved FROM checks WHERE "
                        "backup_id = ?1 "
                        "ORDER BY id DESC LIMIT 1")
                        .value();
        stmt.bind(1, id);
        CheckRun r;
        if (!stmt.step().value_or(false)) return r;
        r.id = stmt.integer(0).value();
        r.status = status_from_db_text(stmt.text(4).value());
        r.message = stmt.text(5).value();
        r.files_scanned = stmt.integer(6).value();
        r.files_sampled = stmt.integer(7).value();
        r.files_changed_unexpectedly = stmt.integer(8).value();
        r.files_missing = stmt.integer(9).value();
        r.newest_file_at = stmt.optional_text(10).value();
        r.started_at = stmt.text(2).value();
        r.finished_at = stmt.text(3).value();
        r.files_unreadable = stmt.integer(11).value();
        r.files_moved = stmt.integer(12).value();
        return r;
    }

    void exec(const std::string& sql) {
        auto g = db.lock().value();
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(g.connection(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
    }

    std::int64_t rows(const std::string& id = "b1") {
        return std::stoll(
            scalar("SELECT count(*) FROM file_hashes WHERE backup_id = '" + id + "'"));
    }
};

}  // namespace talmira::testing
