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
    std::atomic<bool> in_file{false};
    std::atomic<bool> release{false};

    RunsBesideCommandsTest() {
        add_backup(folder.string());
        for (int i = 0; i < 50; ++i) write("f" + std::to_string(i), "content " + std::to_string(i));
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
    answers_while_reading([&] { EXPECT_TRUE(runner.run(RunKind::check, "b1")); });
    EXPECT_EQ(last_run().status, CheckStatus::ok);
}

TEST_F(RunsBesideCommandsTest, CommandsAnswerWhileAVerificationReadsAFile) {
    answers_while_reading([&] { EXPECT_TRUE(runner.run(RunKind::verification, "b1")); });
    EXPECT_EQ(last_run().message, "Всё в порядке: полная проверка — прочитаны все 50 файлов");
}

// A check of another backup runs and ends while a verification is in the middle of a file.
TEST_F(RunsBesideCommandsTest, AnotherBackupIsCheckedBesideAVerification) {
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    std::ofstream(other / "a.txt") << "a";
    add_backup(other.string(), Schedule::daily, "b2", "Другой");
    std::thread verifying([&] { EXPECT_TRUE(runner.run(RunKind::verification, "b1")); });
    while (!in_file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(runner.run(RunKind::check, "b2"));
    EXPECT_EQ(last_run("b2").status, CheckStatus::ok);
    EXPECT_EQ(last_run("b1").id, 0);  // still reading
    release = true;
    verifying.join();
    EXPECT_EQ(last_run("b1").status, CheckStatus::ok);
}

// What the runs tell, in the order they tell it, across the runner's threads.
struct StartsAndEnds : RunListener {
    std::mutex mutex;
    std::vector<std::string> told;
    void run_started(const Backup& b) override {
        const std::lock_guard lock(mutex);
        told.push_back("start " + b.id);
    }
    void run_ended(const Backup& b, const CheckOutcome*, std::string_view) override {
        const std::lock_guard lock(mutex);
        told.push_back("end " + b.id);
    }
};

// Checks go to the storage one at a time, in the order they were handed over, whoever handed
// them; one stopped while it waits leaves the line, and the rest keep their order.
TEST_F(RunsBesideCommandsTest, TheRunnerLetsChecksGoOneAtATimeInTheOrderTheyCame) {
    for (const char* id : {"b2", "b3", "b4", "b5"}) {
        const fs::path other = tmp / id;
        fs::create_directories(other);
        std::ofstream(other / "a.txt") << id;
        add_backup(other.string(), Schedule::daily, id, id);
    }
    StartsAndEnds listener;
    env.listener = &listener;
    env.quiet_after = std::chrono::hours(1);
    std::mutex mutex;
    std::vector<std::string> ended;
    std::atomic<int> count{0};
    const auto hand_over = [&](const char* id) {
        runner.submit(RunKind::check, id, [&, id](const CheckRunner::Result& r) {
            EXPECT_TRUE(r) << id;
            {
                const std::lock_guard lock(mutex);
                ended.push_back(std::string(id) + (r && r->stopped ? " stopped" : ""));
            }
            ++count;
        });
    };
    hand_over("b1");  // holds the line in its 10th file until the test lets it go on
    while (!in_file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const char* id : {"b4", "b2", "b5", "b3"}) hand_over(id);
    while (!stops.running("b3")) std::this_thread::yield();
    EXPECT_TRUE(stops.request_stop("b5"));
    while (count < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
    while (count < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ended, (std::vector<std::string>{"b5 stopped", "b1", "b4", "b2", "b3"}));
    const std::lock_guard lock(listener.mutex);
    EXPECT_EQ(listener.told,
              (std::vector<std::string>{"start b1", "end b1", "start b4", "end b4", "start b2",
                                        "end b2", "start b3", "end b3"}));
    env.listener = nullptr;
}

}  // namespace
}  // namespace talmira
