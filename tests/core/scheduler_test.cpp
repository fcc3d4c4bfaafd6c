#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "check_fixture.h"

namespace talmira {
namespace {

TEST(DueRule, PeriodBoundaries) {
    const Instant now{1'700'000'000, 500'000'000};
    auto backup = [&](Schedule s, std::optional<std::string> last) {
        Backup b;
        b.schedule = s;
        b.last_check_at = std::move(last);
        return b;
    };
    auto ago = [&](std::int64_t s) { return format_rfc3339({now.seconds - s, now.nanos}); };
    struct Case {
        Schedule schedule;
        std::optional<std::string> last;
        bool due;
    } cases[] = {
        {Schedule::daily, std::nullopt, true},
        {Schedule::daily, "not a time", true},
        {Schedule::daily, ago(86'399), false},
        {Schedule::daily, ago(86'400), true},
        {Schedule::weekly, ago(604'799), false},
        {Schedule::weekly, ago(604'800), true},
        {Schedule::monthly, ago(2'591'999), false},
        {Schedule::monthly, ago(2'592'000), true},
        {Schedule::daily, ago(-3600), true},  // the clock once ran ahead: due at once
        {Schedule::monthly, ago(-1), true},
        {Schedule::daily, format_rfc3339({now.seconds, now.nanos + 1}), false},  // not a second
        {Schedule::daily, "2023-11-13T22:13:20.5-01:00", false},  // any offset: 82,800 s ago
        // 86,399.9 s is 86,399 whole seconds.
        {Schedule::daily, format_rfc3339({now.seconds - 86'400, now.nanos + 100'000'000}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_due(backup(c.schedule, c.last), now), c.due)
            << to_text(c.schedule) << " " << c.last.value_or("(none)");
}

class SchedulerTest : public ::testing::Test, public testing::CheckFixture {};

// A pass whose checks run on the calling thread, one `check` each: the pass is over when this
// returns, and answers whether the scheduler goes on.
bool pass_of(Db& db, const std::function<void(const std::string&)>& check,
             const CheckStops* stops = nullptr) {
    std::optional<bool> goes_on;
    run_due_checks(
        db,
        [&check](const std::string& id, const std::function<void()>& ended) {
            check(id);
            ended();
        },
        [&](bool go_on) { goes_on = go_on; }, now_instant, stops);
    EXPECT_TRUE(goes_on.has_value()) << "the pass ended";
    return goes_on.value_or(false);
}

TEST_F(SchedulerTest, DueBackupsAreCheckedOneAtATimeInCreationOrder) {
    for (auto [id, created] : {std::pair{"C", "2024-01-03T00:00:00+00:00"},
                               {"A", "2024-01-01T00:00:00+00:00"},
                               {"B", "2024-01-02T00:00:00+00:00"}}) {
        auto g = db.lock().value();
        auto stmt = sqlite::Statement::prepare(
            g.connection(),
            "INSERT INTO backups (id, name, path, schedule, created_at) VALUES (?1, 'n', '/p', "
            "'daily', ?2)");
        stmt->bind(1, std::string(id)).bind(2, std::string(created));
        ASSERT_TRUE(stmt->run());
    }
    {
        auto g = db.lock().value();
        ASSERT_EQ(sqlite3_exec(
                      g.connection(),
                      ("UPDATE backups SET last_check_at = '" + now_rfc3339() + "' WHERE id = 'B'")
                          .c_str(),
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    std::vector<std::string> order;
    std::atomic<int> running{0};
    ASSERT_TRUE(pass_of(db, [&](const std::string& id) {
        EXPECT_EQ(++running, 1);
        // The listing released the lock before any check starts.
        EXPECT_TRUE(db.lock());
        order.push_back(id);
        --running;
        if (id == "A") throw std::runtime_error("a failing check does not stop the pass");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C"}));
}

// A monthly backup whose disk was unplugged at its check is not left for a month: each pass
// looks at its folder (and only that: no check, no history, no notification while it is
// away) and checks it at the first pass that finds it back.
TEST_F(SchedulerTest, AFolderThatWasAbsentIsCheckedAtThePassThatFindsItBack) {
    add_backup(folder.string(), Schedule::monthly);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(check());
    ASSERT_EQ(last_run().message, kUnreachablePathMessage);
    std::vector<std::string> checked;
    const auto pass = [&] {
        checked.clear();
        return pass_of(db, [&](const std::string& id) {
            checked.push_back(id);
            ASSERT_TRUE(check(id));
        });
    };
    ASSERT_TRUE(pass());
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1");

    write("photo.jpg", "back again");
    ASSERT_TRUE(pass());
    EXPECT_EQ(checked, std::vector<std::string>{"b1"});
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    ASSERT_TRUE(pass());  // checked now: due again in a month
    EXPECT_TRUE(checked.empty());
}

// A check the user stopped while a pass was under way is not started again by that pass.
TEST_F(SchedulerTest, APassDoesNotRestartACheckTheUserStopped) {
    add_backup(folder.string(), Schedule::daily, "A");
    add_backup(folder.string(), Schedule::daily, "B");
    exec("UPDATE backups SET created_at = '2024-01-02T00:00:00+00:00' WHERE id = 'B'");
    std::vector<std::string> checked;
    ASSERT_TRUE(pass_of(
        db,
        [&](const std::string& id) {
            checked.push_back(id);
            // Meanwhile the user's own check of B, stopped.
            const CheckStops::Ticket user_check = stops.enter("B");
            EXPECT_TRUE(stops.request_stop("B"));
        },
        &stops));
    EXPECT_EQ(checked, std::vector<std::string>{"A"});
    // The next pass checks it as usual.
    checked.clear();
    ASSERT_TRUE(pass_of(
        db, [&](const std::string& id) { checked.push_back(id); }, &stops));
    EXPECT_EQ(checked, (std::vector<std::string>{"A", "B"}));
}

// A backup under full verification is read whole already: a pass leaves it for the next one.
TEST_F(SchedulerTest, APassLeavesABackupUnderVerification) {
    add_backup(folder.string(), Schedule::daily, "A");
    add_backup(folder.string(), Schedule::daily, "B");
    exec("UPDATE backups SET created_at = '2024-01-02T00:00:00+00:00' WHERE id = 'B'");
    std::vector<std::string> checked;
    const auto record = [&](const std::string& id) { checked.push_back(id); };
    {
        auto verifying = stops.try_enter("A", RunKind::verification);
        ASSERT_TRUE(verifying);
        ASSERT_TRUE(pass_of(db, record, &stops));
        EXPECT_EQ(checked, std::vector<std::string>{"B"});
    }
    checked.clear();
    ASSERT_TRUE(pass_of(db, record, &stops));
    EXPECT_EQ(checked, (std::vector<std::string>{"A", "B"}));
}

TEST_F(SchedulerTest, PoisonedLockEndsTheScheduler) {
    try {
        auto g = db.lock();
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(pass_of(db, [](const std::string&) { FAIL(); }));
}

TEST_F(SchedulerTest, FirstPassAfterTheDelayThenAPauseFromTheEndOfEachPass) {
    add_backup(folder.string());  // never checked: due in every pass, since nothing records
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> passes;
    const auto start = std::chrono::steady_clock::now();
    {
        Scheduler s(db,
                    [&](const std::string&, const std::function<void()>& ended) {
                        {
                            std::lock_guard<std::mutex> l(m);
                            passes.push_back(std::chrono::steady_clock::now());
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        }
                        ended();
                    },
                    {std::chrono::milliseconds(200), std::chrono::milliseconds(300)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::lock_guard<std::mutex> l(m);
    ASSERT_GE(passes.size(), 2u);
    // Order of events, not speed: nothing before the first delay, and each pass starts at
    // least a pause plus the previous check's duration after the one before.
    EXPECT_GE(passes[0] - start, std::chrono::milliseconds(200));
    for (std::size_t i = 1; i < passes.size(); ++i)
        EXPECT_GE(passes[i] - passes[i - 1], std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace talmira
