// A full verification killed at any point (power cut, crash) leaves a sound database that
// keeps every batch it committed, never takes a file found changed as read before the
// finding is recorded, and goes on where it was at the next run.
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

namespace talmira {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 2000;

using testing::query;

TEST(VerificationKill, KilledAtRandomPointsItKeepsItsBatchesAndLosesNoFinding) {
    testing::TempDir tmp;
    const fs::path folder = tmp / "backup", file = tmp / "data" / "dorvane.sqlite3";
    const std::int64_t t = now_instant().seconds - 3600;
    const auto write = [&](const fs::path& rel, const std::string& content) {
        fs::create_directories((folder / rel).parent_path());
        std::ofstream(folder / rel, std::ios::binary) << content;
        testing::CheckFixture::set_mtime(folder / rel, t);
    };
    for (int i = 0; i < kFiles; ++i)
        write("d" + std::to_string(i % 20) + "/f" + std::to_string(i),
              "content " + std::to_string(i));
    write("zz/last", "the good content");
    fs::create_directories(file.parent_path());
    {
        Db db(std::move(open_database_file(file).value()));
        {
            auto g = db.lock().value();
            ASSERT_TRUE(sqlite::exec(g.connection(),
                                     "INSERT INTO backups (id, name, path, schedule, created_at) "
                                     "VALUES ('b1', 'n', '" +
                                         folder.string() + "', 'daily', 'c')"));
        }
        testing::RecordingAnnouncer announcer;
        CheckEnv env{db, announcer, file};
        CheckRunner runner{env};
        ASSERT_TRUE(runner.run(RunKind::check, "b1"));  // every file fingerprinted
    }  // no connection is open in this process while children write
    const std::string good = query(file, "SELECT hash FROM file_hashes WHERE rel_path = 'zz/last'");
    write("zz/last", "THE GOOD CONTENT");  // same size and date, other bytes

    std::mt19937 random(std::random_device{}());
    std::int64_t read_before = 0;
    int recorded = 0;
    for (int round = 0; round < 12 && recorded == 0; ++round) {
        const bool in_transaction = round % 2 == 0;
        const int changes = std::uniform_int_distribution<int>(1, kFiles + 10)(random);
        const auto moment =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 300)(random));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto conn = open_database_file(file);
            if (!conn) _exit(2);
            Db child_db(std::move(*conn));
            if (in_transaction) {
                testing::rows_to_death = changes;
                sqlite3_update_hook(child_db.lock().value().connection(),
                                    testing::die_at_row_change, nullptr);
            }
            testing::RecordingAnnouncer quiet;
            CheckEnv child_env{child_db, quiet, file};
            child_env.batch_interval = std::chrono::milliseconds(0);
            ::alarm(60);  // a round that never died would fail, not hang the suite
            _exit(CheckRunner(child_env).run(RunKind::verification, "b1") ? 0 : 3);
        }
        if (!in_transaction) {
            std::this_thread::sleep_for(moment);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child may finish before its point: then its verification is recorded.
        ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "round " << round << ": " << status;

        ASSERT_EQ(query(file, "PRAGMA integrity_check"), "ok") << "round " << round;
        recorded = std::stoi(
            query(file, "SELECT count(*) FROM checks WHERE message LIKE '%полная проверка%'"));
        if (recorded > 0) break;
        // Not recorded: the changed file keeps its good fingerprint and is not taken as read,
        // and every batch committed so far is still there.
        EXPECT_EQ(query(file,
                        "SELECT hash || ' ' || ifnull(changed_hash, '-') FROM file_hashes "
                        "WHERE rel_path = 'zz/last'"),
                  good + " -")
            << "round " << round;
        const std::string began = query(file, "SELECT started_at FROM verifications");
        if (began == "<none>") continue;  // killed before it began
        EXPECT_LT(query(file, "SELECT last_hashed FROM file_hashes WHERE rel_path = 'zz/last'"),
                  began)
            << "round " << round;
        const std::int64_t read_now = std::stoll(
            query(file, "SELECT count(*) FROM file_hashes WHERE last_hashed >= '" + began + "'"));
        EXPECT_GE(read_now, read_before) << "round " << round;
        read_before = read_now;
    }

    // The next run, uninterrupted (unless a round already finished it), names the file.
    if (recorded == 0) {
        Db db2(std::move(open_database_file(file).value()));
        testing::RecordingAnnouncer announcer2;
        CheckEnv env2{db2, announcer2, file};
        ASSERT_TRUE(CheckRunner(env2).run(RunKind::verification, "b1"));
        ASSERT_EQ(announcer2.notifications.size(), 1u);
        EXPECT_NE(announcer2.notifications[0].second.find("zz/last"), std::string::npos);
    }
    EXPECT_EQ(query(file, "SELECT status FROM checks ORDER BY id DESC LIMIT 1"), "error");
    EXPECT_EQ(query(file,
                    "SELECT group_concat(rel_path) FROM check_files WHERE kind = 'changed' "
                    "AND check_id = (SELECT max(id) FROM checks)"),
              "zz/last");
    EXPECT_EQ(query(file, "SELECT count(*) FROM verifications"), "0");
}

}  // namespace
}  // namespace talmira
