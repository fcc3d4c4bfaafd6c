// A check is recorded whole or not at all: a process killed at any point of a check leaves
// a sound database that says what the last finished check found, and the next check right.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "check_fixture.h"
#include "core/check_run.h"
#include "killed_runs.h"
#include "temp_dir.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;

using testing::query;

TEST(CheckAtomicity, ChecksKilledAtRandomPointsLeaveNoHalfRecordedCheck) {
    testing::TempDir tmp;
    const fs::path folder = tmp / "backup", file = tmp / "data" / "dorvane.sqlite3";
    for (int i = 0; i < kFiles; ++i) {
        fs::create_directories(folder / std::to_string(i % 10));
        std::ofstream(folder / std::to_string(i % 10) / std::to_string(i)) << "content " << i;
    }
    fs::create_directories(file.parent_path());
    {
        Db db(std::move(open_database_file(file).value()));
        auto g = db.lock().value();
        ASSERT_TRUE(
            sqlite::exec(g.connection(),
                         "INSERT INTO backups (id, name, path, schedule, created_at) VALUES "
                         "('b1', 'n', '" +
                             folder.string() + "', 'daily', 'c')"));
    }  // no connection is open in this process while children write

    std::mt19937 random(std::random_device{}());
    int finished_before = 0;
    for (int round = 0; round < 12; ++round) {
        // Even rounds die after a random number of row changes, inside the write
        // transaction; odd rounds at a random moment, anywhere in a check.
        const bool in_transaction = round % 2 == 0;
        const int changes = std::uniform_int_distribution<int>(1, kFiles + 2)(random);
        const auto moment =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(random));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto conn = open_database_file(file);
            if (!conn) _exit(2);
            Db db(std::move(*conn));
            if (in_transaction) {
                testing::rows_to_death = changes;
                sqlite3_update_hook(db.lock().value().connection(), testing::die_at_row_change,
                                    nullptr);
            }
            testing::RecordingAnnouncer quiet;
            CheckEnv env{db, quiet, file};
            CheckRunner runner{env};
            ::alarm(60);  // a round that never died would fail, not hang the suite
            for (;;) (void)runner.run(RunKind::check, "b1");
        }
        if (!in_transaction) {
            std::this_thread::sleep_for(moment);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << " did not die at its point: " << status;

        ASSERT_EQ(query(file, "PRAGMA integrity_check"), "ok") << "round " << round;
        const int finished = std::stoi(query(file, "SELECT count(*) FROM checks"));
        EXPECT_GE(finished, finished_before);
        finished_before = finished;
        if (finished == 0) {
            EXPECT_EQ(query(file, "SELECT count(*) FROM file_hashes"), "0") << "round " << round;
            EXPECT_EQ(query(file, "SELECT ifnull(last_check_at, 'never') FROM backups"), "never");
            continue;
        }
        // The last finished check and everything it wrote, and nothing of a later one.
        EXPECT_EQ(query(file,
                        "SELECT count(*) FROM backups b JOIN checks c ON c.id = (SELECT "
                        "max(id) FROM checks) WHERE b.last_check_at = c.finished_at AND "
                        "b.last_message = c.message AND c.status = 'ok'"),
                  "1")
            << "round " << round;
        EXPECT_EQ(query(file, "SELECT count(*) FROM file_hashes"), std::to_string(kFiles));
        // What the last check read carries its start, and nothing carries a later one.
        EXPECT_EQ(query(file,
                        "SELECT count(*) = (SELECT files_sampled FROM checks ORDER BY id "
                        "DESC LIMIT 1) FROM file_hashes WHERE last_hashed = (SELECT "
                        "started_at FROM checks ORDER BY id DESC LIMIT 1)"),
                  "1")
            << "round " << round;
        EXPECT_EQ(query(file,
                        "SELECT count(*) FROM file_hashes WHERE last_hashed > (SELECT "
                        "started_at FROM checks ORDER BY id DESC LIMIT 1)"),
                  "0")
            << "round " << round;
    }

    // The next check, uninterrupted, finds the backup as it is.
    Db db(std::move(open_database_file(file).value()));
    testing::RecordingAnnouncer announcer;
    CheckEnv env{db, announcer, file};
    CheckRunner runner{env};
    ASSERT_TRUE(runner.run(RunKind::check, "b1"));
    EXPECT_TRUE(announcer.notifications.empty());
    EXPECT_EQ(query(file,
                    "SELECT status || ' ' || files_scanned || ' ' || files_missing || ' ' || "
                    "files_changed_unexpectedly FROM checks ORDER BY id DESC LIMIT 1"),
              "ok " + std::to_string(kFiles) + " 0 0");
}

}  // namespace
}  // namespace talmira
