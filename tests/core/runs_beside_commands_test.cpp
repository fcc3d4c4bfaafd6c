// A check or a full verification holds the database only for its own statements: while it
// is in the middle of reading a file, every command answers, and checks go one at a time in
// the order they came, beside a verification of another backup.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_fixture.h"
#include "core/commands.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

// Not a speed limit: a command that waited for the file's reading would wait for ever (the
// reader waits for the test), and this ends the test with a failure instead of a hang.
constexpr auto kNoAnswer = std::chrono::seconds(60);

class RunsBesideCommandsTest : public ::testing::Test, public CheckFixture {
  protected:
    CheckStops stops;
    std::atomic<bool> in_file{false};
    std::atomic<bool> release{false};

    RunsBesideCommandsTest() {
        add_backup(folder.string());
        for (int i = 0; i < 50; ++i) write("f" + std::to_string(i), "content " + std::to_string(i));
        env.stops = &stops;
        // The 10th file read stops in the middle until the test lets it go on.
        env.read_content = [this, reads = 0](const fs::path& root, const FileEntry& e,
                                             const ReadProgress& on_read) mutable {
            if (++reads == 10) {
                in_file = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return read_inventory_file(root, e, on_read);
        };
    }

    template <class Body>
    void answers_while_reading(Body&& run) {
        std::thread running(run);
        while (!in_file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto answered = [](auto&& command) {
            auto future = std::async(std::launch::async, command);
            return future.wait_for(kNoAnswer) == std::future_status::ready &&
                   future.get().has_value();
        };
        EXPECT_TRUE(answered([&] { return list_backups(db); }));
        EXPECT_TRUE(answered([&] { return get_history(db, "b1", 10); }));
        EXPECT_TRUE(answered([&] { return get_coverage(db, "b1"); }));
        EXPECT_TRUE(answered([&] {
            return talmira::add_backup(
                db, NewBackup{"Другой", (tmp / "other").string(), Schedule::daily});
        }));
        EXPECT_TRUE(answered([&] { return remove_backup(db, "nope", &stops); }));
        release = true;
        running.join();
    }
};

TEST_F(RunsBesideCommandsTest, CommandsAnswerWhileACheckReadsAFile) {
    answers_while_reading([&] { EXPECT_TRUE(run_check(env, "b1")); });
    EXPECT_EQ(last_run().status, CheckStatus::ok);
}

TEST_F(RunsBesideCommandsTest, CommandsAnswerWhileAVerificationReadsAFile) {
    answers_while_reading([&] { EXPECT_TRUE(run_verification(env, "b1")); });
    EXPECT_EQ(last_run().message, "Всё в порядке: полная проверка — прочитаны все 50 файлов");
}

// A check of another backup runs and ends while a verification is in the middle of a file.
TEST_F(RunsBesideCommandsTest, AnotherBackupIsCheckedBesideAVerification) {
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    std::ofstream(other / "a.txt") << "a";
    add_backup(other.string(), Schedule::daily, "b2", "Другой");
    std::thread verifying([&] { EXPECT_TRUE(run_verification(env, "b1")); });
    while (!in_file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(run_check(env, "b2"));
    EXPECT_EQ(last_run("b2").status, CheckStatus::ok);
    EXPECT_EQ(last_run("b1").id, 0);  // still reading
    release = true;
    verifying.join();
    EXPECT_EQ(last_run("b1").status, CheckStatus::ok);
}

TEST(CheckLane, ChecksGoOneAtATimeInTheOrderTheyCame) {
    CheckLane lane;
    std::mutex mutex;
    std::vector<int> order;
    std::optional<CheckLane::Turn> first = lane.wait_turn({});
    ASSERT_TRUE(first);
    // One that gives up its place lets those behind it by.
    std::atomic<bool> give_up{false};
    std::thread leaving([&] { EXPECT_FALSE(lane.wait_turn([&] { return give_up.load(); })); });
    while (lane.waiting() < 1) std::this_thread::yield();
    std::vector<std::thread> waiting;
    for (int i = 1; i <= 3; ++i) {
        waiting.emplace_back([&, i] {
            auto turn = lane.wait_turn({});
            const std::lock_guard lock(mutex);
            order.push_back(i);
        });
        while (lane.waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
    }
    give_up = true;
    leaving.join();
    EXPECT_EQ(lane.waiting(), 3u);
    first.reset();
    for (auto& t : waiting) t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace talmira
