// A backup on a share whose server stops answering, for real: a FUSE file system (the test's
// hang_fs, the files of a local folder) holds every request while its gate file exists, as
// sshfs does when its server hangs. A check of it gives up after the stall limit and the
// next backup's check goes on, as `check --all` runs them; a stop is answered while the
// kernel still holds the call; the database answers throughout. Needs /dev/fuse and the
// right to mount (root, as in CI); skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "../support/hung_share.h"
#include "check_fixture.h"
#include "core/check_stops.h"
#include "core/heal.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

constexpr auto kNoAnswer = std::chrono::seconds(30);

class HungShareTest : public ::testing::Test, public CheckFixture {
  protected:
    fs::path served = tmp / "server";
    fs::path local = tmp / "local";
    std::optional<testing::HungShare> share;
    // The files' date, an hour ago. A test that rewrites a file behind its date takes this
    // one: computed again, it may be a second later.
    const std::int64_t t = now_instant().seconds - 3600;

    void SetUp() override {
        fs::create_directories(served / "photos");
        fs::create_directories(local);
        for (int i = 0; i < 200; ++i) {
            const fs::path p = served / "photos" / ("p" + std::to_string(100 + i) + ".jpg");
            std::ofstream(p, std::ios::binary) << "photo " << i;
            set_mtime(p, t);
        }
        for (int i = 0; i < 30; ++i) {
            const fs::path p = local / ("d" + std::to_string(i) + ".txt");
            std::ofstream(p, std::ios::binary) << "doc " << i;
            set_mtime(p, t);
        }
        share.emplace(TALMIRA_HANG_FS, served, tmp / "share", tmp.path());
        if (share->skip_reason()) GTEST_SKIP() << *share->skip_reason();
        add_backup((tmp / "share").string(), Schedule::daily, "share", "Сетевой диск");
        add_backup(local.string(), Schedule::daily, "local", "Документы");
    }
    void TearDown() override {
        share.reset();
        for (int i = 0; i < 3000 && env.left_behind->holds("share"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(HungShareTest, AHungShareIsGivenUpAndTheNextBackupIsChecked) {
    ASSERT_TRUE(check("share"));
    ASSERT_EQ(last_run("share").status, CheckStatus::ok) << last_run("share").message;
    const std::string before = scalar(
        "SELECT group_concat(rel_path || hash || last_hashed, ',') FROM (SELECT * FROM "
        "file_hashes WHERE backup_id = 'share' ORDER BY rel_path)");

    share->hang();
    env.stall_limit = std::chrono::seconds(1);
    // One after the other on one thread, as `talmira-cli check --all` runs them.
    auto all = std::async(std::launch::async, [&] {
        auto share_end = check("share");
        auto local_end = check("local");
        return share_end && local_end;
    });
    ASSERT_TRUE(share->holds_a_call());
    // The database answers while the share holds the check.
    {
        auto guard = db.lock();
        ASSERT_TRUE(guard);
        auto backups = load_backups(*guard);
        ASSERT_TRUE(backups);
        EXPECT_EQ(backups->size(), 2u);
    }
    ASSERT_EQ(all.wait_for(kNoAnswer), std::future_status::ready);
    EXPECT_TRUE(all.get());
    const CheckRun hung = last_run("share");
    EXPECT_EQ(hung.status, CheckStatus::error);
    EXPECT_EQ(hung.message, kNotAnsweringMessage);
    EXPECT_EQ(last_run("local").status, CheckStatus::ok) << last_run("local").message;
    EXPECT_EQ(scalar("SELECT group_concat(rel_path || hash || last_hashed, ',') FROM (SELECT * "
                     "FROM file_hashes WHERE backup_id = 'share' ORDER BY rel_path)"),
              before);
}

TEST_F(HungShareTest, AStopIsAnsweredWhileTheKernelHoldsTheCall) {
    share->hang();  // from the first look at the folder on
    auto run = std::async(std::launch::async, [&] { return check("share"); });
    ASSERT_TRUE(share->holds_a_call());
    EXPECT_TRUE(stops.request_stop("share"));
    ASSERT_EQ(run.wait_for(kNoAnswer), std::future_status::ready);
    const auto ended = run.get();
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_TRUE(ended->stopped);
    EXPECT_TRUE(share->hanging());  // the server still holds the call
    EXPECT_EQ(scalar("SELECT count(*) FROM checks WHERE backup_id = 'share'"), "0");
    // The next backup is checked at once.
    ASSERT_TRUE(check("local"));
    EXPECT_EQ(last_run("local").status, CheckStatus::ok);
}

// The share stops answering part-way through the walk, while the listers are out on it: the
// check gives up after the stall limit, or answers a stop while their calls are held, changes
// no fingerprint, and the worker goes, listers and all, once the share answers again.
TEST_F(HungShareTest, AShareThatHangsWhileItsFoldersAreListedIsGivenUpOrStopped) {
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 5; ++j) {
            const fs::path p =
                served / "albums" / ("a" + std::to_string(i)) / ("p" + std::to_string(j) + ".jpg");
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << "album " << i << " photo " << j;
            set_mtime(p, t);
        }
    ASSERT_TRUE(check("share"));
    ASSERT_EQ(last_run("share").status, CheckStatus::ok) << last_run("share").message;
    const auto stored = [&] {
        return scalar(
            "SELECT group_concat(rel_path || hash || last_hashed, ',') FROM (SELECT * FROM "
            "file_hashes WHERE backup_id = 'share' ORDER BY rel_path)");
    };
    const std::string before = stored();
    env.progress_interval = std::chrono::milliseconds(0);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "stalled");
        env.stall_limit = stop ? std::chrono::minutes(5) : std::chrono::seconds(1);
        std::atomic<bool> walked_all{false};
        // On the walk's thread, a few files into the walk.
        announcer.on_progress = [&](const Json& p) {
            const auto phase = p["phase"].get<std::string>();
            if (phase == "comparing") walked_all = true;
            if (phase == "walking" && p["filesDone"].get<int>() >= 5 && !share->hanging())
                share->hang();
        };
        auto run = std::async(std::launch::async, [&] { return check("share"); });
        ASSERT_TRUE(share->holds_a_call());
        if (stop) {
            EXPECT_TRUE(stops.request_stop("share"));
        }
        ASSERT_EQ(run.wait_for(kNoAnswer), std::future_status::ready);
        const auto ended = run.get();
        announcer.on_progress = nullptr;
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_FALSE(walked_all);  // held in the walk, not in a read after it
        if (stop) {
            EXPECT_TRUE(ended->stopped);
        } else {
            EXPECT_EQ(last_run("share").message, kNotAnsweringMessage);
        }
        EXPECT_TRUE(env.left_behind->holds("share"));
        share->answer_again();
        for (int i = 0; i < 3000 && env.left_behind->holds("share"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(env.left_behind->holds("share"));
        EXPECT_EQ(stored(), before);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM checks WHERE backup_id = 'share'"), "2");
}

// A heal whose good copy is on the hung share: the file it was at is told as not put right,
// nothing of it is touched, and a stop is answered while the kernel holds the read.
TEST_F(HungShareTest, AHealReadingAHungCopyIsGivenUpOrStoppedAndTheFileLeftAsItWas) {
    {
        const fs::path copy = served / "photos" / "d5-copy.txt";
        std::ofstream(copy, std::ios::binary) << "doc 5";
        set_mtime(copy, t);
    }
    ASSERT_TRUE(check("share"));
    ASSERT_TRUE(check("local"));
    {
        std::ofstream(local / "d5.txt", std::ios::binary) << "dOc 5";  // rotten, same date
        set_mtime(local / "d5.txt", t);
    }
    // Read first by the next check's sample, which takes the longest unread.
    exec(
        "UPDATE file_hashes SET last_hashed = '2000-01-01T00:00:00+00:00' WHERE rel_path = "
        "'d5.txt'");
    ASSERT_TRUE(check("local"));
    for (int i = 0; i < 10 && last_run("local").status != CheckStatus::error; ++i)
        ASSERT_TRUE(check("local"));
    ASSERT_EQ(last_run("local").status, CheckStatus::error);

    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "stalled");
        // Stopped, only the stop may end it.
        env.stall_limit = stop ? std::chrono::minutes(5) : std::chrono::seconds(1);
        share->hang();
        auto run = std::async(std::launch::async,
                              [&] { return runner.run(RunKind::heal, "local", HealRequest{}); });
        ASSERT_TRUE(share->holds_a_call());
        if (stop) {
            for (int i = 0; i < 3000 && !stops.running("local"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // at the copy by now
            EXPECT_TRUE(stops.request_stop("local"));
        }
        ASSERT_EQ(run.wait_for(kNoAnswer), std::future_status::ready);
        const auto ended = run.get();
        ASSERT_TRUE(ended) << ended.error().message;
        if (stop) {
            EXPECT_TRUE(ended->stopped);
            EXPECT_TRUE(ended->heal->failed.empty());
        } else {
            ASSERT_EQ(ended->heal->failed.size(), 1u);
            EXPECT_EQ(ended->heal->failed[0].message,
                      "«d5.txt»: " + std::string(kHealStalledPiece));
            // The worker still waits on the share: a second heal is not sent beside it.
            auto again = runner.run(RunKind::heal, "local", HealRequest{});
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().reason, Reason::still_not_answering);
        }
        EXPECT_TRUE(ended->heal->healed.empty());
        EXPECT_EQ(scalar("SELECT last_status FROM backups WHERE id = 'local'"), "error");
        share->answer_again();
        for (int i = 0; i < 3000 && env.left_behind->holds("local"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(env.left_behind->holds("local"));
        // The late answer is thrown away; whatever the worker finished is whole.
        std::ifstream in(local / "d5.txt", std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(now == "dOc 5" || now == "doc 5") << now;
        if (now == "doc 5") {
            std::ofstream(local / "d5.txt", std::ios::binary) << "dOc 5";
            set_mtime(local / "d5.txt", t);
            ASSERT_TRUE(check("local"));
        }
    }
}

}  // namespace
}  // namespace talmira
