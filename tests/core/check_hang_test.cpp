// A storage that stops answering (a hung network share) holds whatever system call reaches it.
// The check runs that part on a worker it can leave behind: it gives up after the stall limit
// with "not answering", changing no fingerprint; a stop is answered while the call is still
// held; the next check goes on; a late answer is thrown away; and no second worker is sent to
// a storage that still holds the first.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "check_fixture.h"
#include "core/check_stops.h"
#include "storage_gate.h"

namespace talmira {
namespace {

using testing::CheckFixture;
using testing::StorageGate;
namespace fs = std::filesystem;

// Long enough for any machine to answer once nothing is held; a held run never answers
// by itself.
constexpr auto kNoAnswer = std::chrono::seconds(30);

class CheckHangTest : public ::testing::Test, public CheckFixture {
  protected:
    std::shared_ptr<StorageGate> gate = std::make_shared<StorageGate>();

    CheckHangTest() {
        add_backup(folder.string());
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < 300; ++i)
            write("f" + std::to_string(100 + i) + ".bin", "content " + std::to_string(i), t);
    }
    ~CheckHangTest() override {
        // The worker left behind ends once its call returns, and leaves the list.
        gate->open();
        for (int i = 0; i < 3000 && env.left_behind->holds("b1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(env.left_behind->holds("b1"));
    }

    // The first read in the backup's folder hangs.
    void hang_reading() {
        env.read_content = [gate = gate, held = folder](const fs::path& root, const FileEntry& e,
                                                        const ReadProgress& on_read) {
            if (root == held) gate->hold();
            return read_inventory_file(root, e, on_read);
        };
    }
};

TEST(CheckHang, AStorageThatStopsAnsweringIsGivenUpOrStoppedNotWaitedFor) {
    struct Case {
        const char* what;
        bool walk;  // hangs in the walk, else in a read
        bool stop;  // the user stops it, else the stall limit ends it
    };
    const Case cases[] = {
        {"a read given up", false, false},
        {"a walk given up", true, false},
        {"a read stopped", false, true},
        {"a walk stopped", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFixture fx;
        auto held = std::make_shared<StorageGate>();
        CheckStops& fx_stops = fx.stops;
        fx.add_backup(fx.folder.string());
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < 300; ++i)
            fx.write("f" + std::to_string(100 + i) + ".bin", "content " + std::to_string(i), t);
        ASSERT_TRUE(fx.check());
        const std::string before = fx.scalar(
            "SELECT group_concat(rel_path || hash || last_hashed, ',') FROM "
            "(SELECT * FROM file_hashes ORDER BY rel_path)");
        if (c.walk) {
            fx.env.walk_folder = [held](std::string_view folder_path,
                                        std::span<const platform::FileId> excluded,
                                        const InventoryProgress& on_found,
                                        const std::function<bool()>& stop,
                                        const ExcludeRules& leave_out, const WalkOptions& options) {
                held->hold();
                return take_inventory(folder_path, excluded, on_found, stop, leave_out, options);
            };
        } else {
            fx.env.read_content = [held](const fs::path& root, const FileEntry& e,
                                         const ReadProgress& on_read) {
                held->hold();
                return read_inventory_file(root, e, on_read);
            };
        }
        // Given up at once when nothing moves; a stop must come first in the stopped cases.
        fx.env.stall_limit = c.stop ? std::chrono::milliseconds(std::chrono::hours(1))
                                    : std::chrono::milliseconds(300);
        auto run = std::async(std::launch::async, [&] { return fx.check(); });
        ASSERT_TRUE(held->wait_held());
        if (c.stop) {
            EXPECT_TRUE(fx_stops.request_stop("b1"));
        }
        ASSERT_EQ(run.wait_for(kNoAnswer), std::future_status::ready);
        const auto ended = run.get();
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(held->held(), 1);  // still held: the run did not wait for it
        EXPECT_TRUE(fx.env.left_behind->holds("b1"));
        if (c.stop) {
            EXPECT_TRUE(ended->stopped);
            EXPECT_EQ(fx.scalar("SELECT count(*) FROM checks"), "1");
        } else {
            const CheckRun last = fx.last_run();
            EXPECT_EQ(last.status, CheckStatus::error);
            EXPECT_EQ(last.message, kNotAnsweringMessage);
            EXPECT_EQ(fx.scalar("SELECT count(*) FROM checks"), "2");
        }
        // The storage answers at last: what the worker finds then is thrown away.
        held->open();
        for (int i = 0; i < 3000 && fx.env.left_behind->holds("b1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(fx.env.left_behind->holds("b1"));
        EXPECT_EQ(fx.scalar("SELECT count(*) FROM checks"), c.stop ? "1" : "2");
        EXPECT_EQ(fx.scalar("SELECT group_concat(rel_path || hash || last_hashed, ',') FROM "
                            "(SELECT * FROM file_hashes ORDER BY rel_path)"),
                  before);
        // And the storage is checked as usual again.
        fx.env.read_content = read_inventory_file;
        fx.env.walk_folder = take_inventory;
        ASSERT_TRUE(fx.check());
        EXPECT_EQ(fx.last_run().status, CheckStatus::ok) << fx.last_run().message;
    }
}

// While the first worker still waits on the storage, a new check sends no second one there:
// it says at once that the folder does not answer.
TEST_F(CheckHangTest, NoSecondWorkerGoesToAStorageThatStillHoldsTheFirst) {
    ASSERT_TRUE(check());
    hang_reading();
    env.stall_limit = std::chrono::milliseconds(300);
    ASSERT_TRUE(check());
    ASSERT_EQ(last_run().message, kNotAnsweringMessage);
    ASSERT_TRUE(env.left_behind->holds("b1"));

    announcer.clear();
    ASSERT_TRUE(check());
    const CheckRun again = last_run();
    EXPECT_EQ(again.status, CheckStatus::error);
    EXPECT_EQ(again.message, kStillNotAnsweringMessage);
    EXPECT_EQ(gate->held(), 1);
    ASSERT_EQ(announcer.notifications.size(), 1u);
    EXPECT_EQ(announcer.notifications[0].second, kStillNotAnsweringMessage);
}

// A slow storage that keeps answering is not a hung one: each block read is progress.
TEST_F(CheckHangTest, ASlowStorageThatKeepsAnsweringIsNotGivenUp) {
    env.stall_limit = std::chrono::milliseconds(1000);
    env.read_content = [](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return read_inventory_file(root, e, on_read);
    };
    ASSERT_TRUE(check());  // 300 files, more than the limit in all
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_EQ(last_run().files_sampled, 300);
}

// The runner lets the next check in line go once the one before has stalled, and leaves the
// stalled one's worker behind on its storage: the next one runs and records while the first
// storage still holds its read.
TEST_F(CheckHangTest, AStalledRunIsLeftBehindWhileTheNextInLineRuns) {
    ASSERT_TRUE(check());
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    std::ofstream(other / "a.txt") << "a";
    add_backup(other.string(), Schedule::daily, "b2", "Другой");
    hang_reading();
    env.quiet_after = std::chrono::hours(1);  // only the stall lets the line go
    env.stall_limit = std::chrono::milliseconds(300);
    std::promise<CheckRunner::Result> first;
    runner.submit(RunKind::check, "b1",
                  [&](CheckRunner::Result r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(gate->wait_held());
    auto next = std::async(std::launch::async, [&] { return check("b2"); });
    ASSERT_EQ(next.wait_for(kNoAnswer), std::future_status::ready);
    ASSERT_TRUE(next.get());
    EXPECT_EQ(last_run("b2").status, CheckStatus::ok) << last_run("b2").message;
    const auto stalled = first.get_future().get();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(last_run().message, kNotAnsweringMessage);
    EXPECT_EQ(gate->held(), 1);
    EXPECT_TRUE(env.left_behind->holds("b1"));
}

// A check held by its storage lets the next check in line go once it is quiet, and the
// database answers meanwhile: the held run holds neither.
TEST_F(CheckHangTest, OtherChecksAndTheDatabaseDoNotWaitForAHeldStorage) {
    ASSERT_TRUE(check());
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    std::ofstream(other / "a.txt") << "a";
    add_backup(other.string(), Schedule::daily, "b2", "Другой");
    hang_reading();
    env.quiet_after = std::chrono::milliseconds(100);
    auto held = std::async(std::launch::async, [&] { return check("b1"); });
    ASSERT_TRUE(gate->wait_held());

    auto next = std::async(std::launch::async, [&] { return check("b2"); });
    ASSERT_EQ(next.wait_for(kNoAnswer), std::future_status::ready);
    ASSERT_TRUE(next.get());
    EXPECT_EQ(last_run("b2").status, CheckStatus::ok) << last_run("b2").message;
    {
        auto guard = db.lock();
        ASSERT_TRUE(guard);
        auto backups = load_backups(*guard);
        ASSERT_TRUE(backups);
        EXPECT_EQ(backups->size(), 2u);
    }
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stops.request_stop("b1");
    ASSERT_EQ(held.wait_for(kNoAnswer), std::future_status::ready);
    EXPECT_TRUE(held.get()->stopped);
}

}  // namespace
}  // namespace talmira
