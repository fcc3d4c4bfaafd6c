// A heal killed at any moment (a crash, a power cut, kill -9) leaves every damaged file's
// path holding either the damaged content or the restored one, whole; no damaged file is
// lost (it is at its path or kept aside); and the next check removes what was half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "check_fixture.h"
#include "child_process.h"
#include "core/backup_folder.h"
#include "platform/restore_file.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 200;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string good_of(int i) {
    return "хороший " + std::to_string(i) + std::string(20'000 + i, 'g');
}
std::string rotten_of(int i) {
    std::string s = good_of(i);
    s[5] = 'X';
    return s;
}

TEST(HealKill, KilledAtRandomMomentsEveryPathHoldsAWholeFileAndNoDamageIsLost) {
    testing::TempDir tmp;
    const fs::path a = tmp / "A", b = tmp / "B", file = tmp / "data" / "dorvane.sqlite3";
    const std::int64_t t = now_instant().seconds - 3600;
    const auto rel = [](int i) {
        return "d" + std::to_string(i % 10) + "/файл-" + std::to_string(i);
    };
    const auto put = [&](const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        testing::CheckFixture::set_mtime(p, t);
    };
    for (int i = 0; i < kFiles; ++i) {
        put(a / rel(i), good_of(i));
        put(b / rel(i), good_of(i));
    }
    fs::create_directories(file.parent_path());
    const auto run_in_child = [&](RunKind kind, std::chrono::milliseconds kill_after) {
        testing::let_ending_threads_go();
        const pid_t child = fork();
        if (child == 0) {
            ::alarm(60);
            auto conn = open_database_file(file);
            if (!conn) _exit(2);
            Db db(std::move(*conn));
            testing::RecordingAnnouncer quiet;
            CheckEnv env{db, quiet, file};
            CheckRunner runner{env};
            _exit(runner.run(kind, "a") ? 0 : 1);
        }
        if (kill_after.count() > 0) {
            std::this_thread::sleep_for(kill_after);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };
    {
        Db db(std::move(open_database_file(file).value()));
        auto g = db.lock().value();
        for (const auto& [id, folder] : {std::pair{"a", a}, std::pair{"b", b}})
            ASSERT_TRUE(sqlite::exec(g.connection(),
                                     std::string("INSERT INTO backups (id, name, path, schedule, "
                                                 "created_at) VALUES ('") +
                                         id + "', '" + id + "', '" + folder.string() +
                                         "', 'daily', 'c')"));
    }
    ASSERT_EQ(run_in_child(RunKind::check, {}), 0);
    // b as its own backup once, so that its files are copies.
    {
        Db db(std::move(open_database_file(file).value()));
        testing::RecordingAnnouncer quiet;
        CheckEnv env{db, quiet, file};
        CheckRunner runner{env};
        ASSERT_TRUE(runner.run(RunKind::check, "b"));
    }

    std::mt19937 random(std::random_device{}());
    int rounds_cut = 0, restored_seen = 0;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < kFiles; ++i)
            if (read_bytes(a / rel(i)) == good_of(i)) put(a / rel(i), rotten_of(i));
        ASSERT_EQ(run_in_child(RunKind::check, {}), 0);  // every file found damaged
        const auto moment =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 120)(random));
        const int status = run_in_child(RunKind::heal, moment);
        if (WIFSIGNALED(status)) ++rounds_cut;

        int restored = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string now = read_bytes(a / rel(i));
            ASSERT_TRUE(now == good_of(i) || now == rotten_of(i)) << rel(i) << " round " << round;
            if (now != good_of(i)) continue;
            ++restored;
            // Restored: the damaged content is kept aside, under the day's folder.
            bool kept = false;
            for (const auto& e : fs::recursive_directory_iterator(a / std::string(kDamagedFolder)))
                if (e.path().filename() == fs::path(rel(i)).filename() &&
                    read_bytes(e.path()) == rotten_of(i))
                    kept = true;
            ASSERT_TRUE(kept) << rel(i);
        }
        restored_seen += restored;
        // The next check removes what a killed heal left half written, and counts none of it.
        ASSERT_EQ(run_in_child(RunKind::check, {}), 0);
        for (const auto& e : fs::recursive_directory_iterator(a))
            ASSERT_FALSE(platform::is_replacement_name(e.path().filename().native())) << e.path();
    }
    std::cout << "[ heal kill ] " << rounds_cut << " of 8 heals killed part-way, " << restored_seen
              << " files seen restored\n";
    EXPECT_GT(rounds_cut, 0);
}

}  // namespace
}  // namespace talmira
