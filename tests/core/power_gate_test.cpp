// Mains power first: on battery the scheduled checks and the full verifications wait, a check
// the user asks for runs, a verification under way pauses and goes on by itself on mains, and
// «Проверять и от батареи» lets everything run. Here the gate is told the power source as the
// app's watcher tells it; power_run_linux_test.cpp has it ask UPower itself.
#include "core/power_gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "check_fixture.h"
#include "core/commands.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/verification_store.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::CheckFixture;

constexpr auto kLimit = std::chrono::seconds(60);

// A probe for a gate that is only ever told: asking the system would be a mistake here.
std::shared_ptr<PowerGate> told_gate(std::optional<bool> on_battery) {
    auto gate = std::make_shared<PowerGate>([]() -> std::optional<bool> {
        ADD_FAILURE() << "a told gate asked the system";
        return std::nullopt;
    });
    gate->tell(on_battery);
    return gate;
}

TEST(WaitsForMains, OnlyOnBatteryAndNotLetRunFromIt) {
    const struct Case {
        std::optional<bool> on_battery;
        bool check_on_battery;
        bool waits;
    } cases[] = {
        {true, false, true},         {true, true, false},          {false, false, false},
        {false, true, false},        {std::nullopt, false, false},  // unknown counts as mains
        {std::nullopt, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(waits_for_mains(c.on_battery, c.check_on_battery), c.waits)
            << c.on_battery.has_value() << c.on_battery.value_or(false) << c.check_on_battery;
}

TEST(PowerGateTest, LooksUntilToldAndTellsItsListenersOfEachChange) {
    std::optional<bool> system = true;
    int asked = 0;
    PowerGate gate([&] {
        ++asked;
        return system;
    });
    int told = 0;
    auto subscription = gate.subscribe([&] { ++told; });
    EXPECT_EQ(gate.on_battery(), std::nullopt) << "not looked at yet";
    EXPECT_FALSE(gate.holding());
    gate.look();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(gate.holding());
    EXPECT_EQ(told, 1);
    gate.look();  // the same answer: no change to tell
    EXPECT_EQ(told, 1);
    gate.allow_on_battery(true);
    EXPECT_FALSE(gate.holding());
    EXPECT_EQ(told, 2);
    gate.allow_on_battery(false);
    EXPECT_EQ(told, 3);
    system = std::nullopt;  // UPower went away: mains
    gate.look();
    EXPECT_FALSE(gate.holding());
    EXPECT_EQ(told, 4);

    // Told once, the gate takes the signal's word and asks no more.
    gate.tell(true);
    EXPECT_TRUE(gate.holding());
    system = false;
    gate.look();
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(gate.holding());
    gate.held_back({"b2", "b1"});
    EXPECT_EQ(gate.backups_held_back(), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(told, 6);
    gate.held_back({"b1", "b2"});
    EXPECT_EQ(told, 6) << "the same backups held back";
    subscription = {};
    gate.tell(false);
    EXPECT_EQ(told, 6) << "a listener whose subscription ended";
}

class PowerGateRunTest : public ::testing::Test, public CheckFixture {
  protected:
    std::int64_t t = now_instant().seconds - 3600;

    void fill(int files) {
        for (int i = 0; i < files; ++i)
            write("d" + std::to_string(i % 40) + "/f" + std::to_string(i),
                  "content " + std::to_string(i), t);
    }

    // One scheduler pass whose checks run through the runner, as the app's do.
    std::vector<std::string> pass(PowerGate* gate) {
        std::vector<std::string> started;
        std::optional<bool> goes_on;
        run_due_checks(
            db,
            [&](const std::string& id, const std::function<void()>& ended) {
                started.push_back(id);
                EXPECT_TRUE(check(id));
                ended();
            },
            [&](bool go_on) { goes_on = go_on; }, now_instant, &stops, gate);
        EXPECT_EQ(goes_on, true);
        return started;
    }

    bool waits_in_list(const PowerGate& gate, const std::string& id = "b1") {
        const Json list = list_backups(db, &gate).value();
        for (const auto& b : list)
            if (b["id"] == id) return b.value("waits_for_mains", false);
        ADD_FAILURE() << id << " is not listed";
        return false;
    }

    void set_check_on_battery(bool allowed) {
        ASSERT_TRUE(update_settings(db, SettingsChanges{.check_on_battery = allowed}, nullptr));
    }
};

TEST_F(PowerGateRunTest, TheSettingIsStoredWithTheOthersAndOffUntilTurnedOn) {
    EXPECT_EQ(get_settings(db).value()["check_on_battery"], false);
    ASSERT_TRUE(update_settings(db, SettingsChanges{.metrics_dir = ""}, nullptr));
    EXPECT_EQ(get_settings(db).value()["check_on_battery"], false);
    const Json on = update_settings(db, SettingsChanges{.check_on_battery = true}, nullptr).value();
    EXPECT_EQ(on["check_on_battery"], true);
    EXPECT_EQ(on["autostart_offered"], false) << "only what was named changes";
    EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'check_on_battery'"), "1");
    ASSERT_TRUE(update_settings(db, SettingsChanges{.autostart_offered = true}, nullptr));
    EXPECT_EQ(get_settings(db).value()["check_on_battery"], true);
    ASSERT_TRUE(update_settings(db, SettingsChanges{.check_on_battery = false}, nullptr));
    // The default is no row at all.
    EXPECT_EQ(scalar("SELECT count(*) FROM settings WHERE key = 'check_on_battery'"), "0");
    auto g = db.lock().value();
    EXPECT_FALSE(load_settings(g).value().check_on_battery);
}

// Whatever the power source and the setting, a due backup is either checked by the pass or
// waits, and the list says which; the check the user asks for runs in every case.
TEST_F(PowerGateRunTest, ADueScheduledCheckWaitsOnBatteryUnlessLetRunAndAUsersCheckRuns) {
    const struct Case {
        std::optional<bool> on_battery;
        bool check_on_battery;
        bool waits;
    } cases[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
        {std::nullopt, false, false},  // a system that cannot tell: mains
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "on battery " << c.on_battery.has_value() << c.on_battery.value_or(false)
                     << ", allowed " << c.check_on_battery);
        exec("DELETE FROM checks; UPDATE backups SET last_check_at = NULL");
        write("photo.jpg", "photo");
        add_backup(folder.string());
        set_check_on_battery(c.check_on_battery);
        const auto gate = told_gate(c.on_battery);
        EXPECT_EQ(waits_in_list(*gate), c.waits);
        const auto started = pass(gate.get());
        EXPECT_EQ(started.empty(), c.waits);
        EXPECT_EQ(gate->backups_held_back(),
                  c.waits ? std::vector<std::string>{"b1"} : std::vector<std::string>{});
        EXPECT_EQ(scalar("SELECT count(*) FROM checks"), c.waits ? "0" : "1");
        EXPECT_EQ(waits_in_list(*gate), c.waits) << "checked, so not due; or still waiting";

        // "Проверить сейчас" runs on battery too.
        exec("DELETE FROM checks; UPDATE backups SET last_check_at = NULL");
        env.power = gate;
        auto asked = check();
        ASSERT_TRUE(asked) << asked.error().message;
        EXPECT_FALSE(asked->stopped);
        EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
        env.power = nullptr;
        exec("DELETE FROM backups");
    }
}

TEST_F(PowerGateRunTest, BackOnMainsTheNextPassChecksWhatWaited) {
    write("photo.jpg", "photo");
    add_backup(folder.string());
    const auto gate = told_gate(true);
    EXPECT_TRUE(pass(gate.get()).empty());
    EXPECT_TRUE(pass(gate.get()).empty()) << "still on battery";
    gate->tell(false);
    EXPECT_FALSE(waits_in_list(*gate));
    EXPECT_EQ(pass(gate.get()), std::vector<std::string>{"b1"});
    EXPECT_TRUE(gate->backups_held_back().empty());
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
}

// The scheduler's own thread: a pause of an hour, yet what waited for mains is checked as
// soon as mains is back.
TEST_F(PowerGateRunTest, TheSchedulerChecksWhatWaitedAsSoonAsMainsIsBack) {
    write("photo.jpg", "photo");
    add_backup(folder.string());
    const auto gate = told_gate(true);
    std::mutex m;
    std::condition_variable changed;
    int ended = 0;
    auto subscription = gate->subscribe([&] { changed.notify_all(); });
    Scheduler scheduler(
        db,
        [&](const std::string& id, std::function<void()> done) {
            runner.submit(RunKind::check, id, [&, done = std::move(done)](CheckRunner::Result) {
                done();
                const std::lock_guard l(m);
                ++ended;
                changed.notify_all();
            });
        },
        {std::chrono::milliseconds(0), std::chrono::hours(1)}, &stops, gate.get());
    {
        std::unique_lock l(m);
        ASSERT_TRUE(
            changed.wait_for(l, kLimit, [&] { return !gate->backups_held_back().empty(); }));
        EXPECT_EQ(ended, 0);
    }
    gate->tell(false);
    std::unique_lock l(m);
    ASSERT_TRUE(changed.wait_for(l, kLimit, [&] { return ended == 1; }));
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1");
}

// What the test sees of a run's progress, from the run's threads.
struct ProgressWatch {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Json> events;
    void take(const Json& event) {
        const std::lock_guard l(m);
        events.push_back(event);
        changed.notify_all();
    }
    // The first event of `phase` within the limit.
    std::optional<Json> wait_for(const std::string& phase, std::size_t from = 0) {
        std::unique_lock l(m);
        std::optional<Json> found;
        changed.wait_for(l, kLimit, [&] {
            for (std::size_t i = from; i < events.size(); ++i)
                if (events[i]["phase"] == phase) {
                    found = events[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& phase) {
        const std::lock_guard l(m);
        return static_cast<std::size_t>(
            std::ranges::count_if(events, [&](const Json& e) { return e["phase"] == phase; }));
    }
};

// A verification asked for on battery does not begin: it waits, saying so, until mains, the
// setting or a stop.
TEST_F(PowerGateRunTest, AVerificationAskedForOnBatteryWaitsUntilMainsTheSettingOrAStop) {
    fill(50);
    add_backup(folder.string());
    enum class Then { mains, allowed, stopped };
    for (const Then then : {Then::mains, Then::allowed, Then::stopped}) {
        SCOPED_TRACE(static_cast<int>(then));
        exec("DELETE FROM checks; DELETE FROM file_hashes; DELETE FROM verifications");
        set_check_on_battery(false);
        const auto gate = told_gate(true);
        {
            auto g = db.lock().value();
            gate->read_setting(g);
        }
        env.power = gate;
        ProgressWatch watch;
        announcer.on_progress = [&](const Json& e) { watch.take(e); };
        std::promise<CheckRunner::Result> ended;
        runner.submit(RunKind::verification, "b1",
                      [&](CheckRunner::Result r) { ended.set_value(std::move(r)); });
        const auto waiting = watch.wait_for("waiting");
        ASSERT_TRUE(waiting);
        EXPECT_EQ((*waiting)["full"], true);
        EXPECT_EQ((*waiting)["filesPlanned"], 0) << "nothing begun to tell of";
        EXPECT_TRUE(stops.running("b1", RunKind::verification)) << "the card's «Остановить»";
        EXPECT_EQ(scalar("SELECT count(*) FROM verifications"), "0");
        EXPECT_EQ(rows(), 0);
        if (then == Then::mains) gate->tell(false);
        if (then == Then::allowed) {
            set_check_on_battery(true);
            gate->allow_on_battery(true);
        }
        if (then == Then::stopped) {
            EXPECT_TRUE(stops.request_stop("b1"));
        }
        auto future = ended.get_future();
        ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
        auto end = future.get();
        ASSERT_TRUE(end) << end.error().message;
        EXPECT_EQ(end->stopped, then == Then::stopped);
        EXPECT_EQ(rows(), then == Then::stopped ? 0 : 50);
        EXPECT_EQ(scalar("SELECT count(*) FROM checks"), then == Then::stopped ? "0" : "1");
        EXPECT_EQ(watch.count("ended"), 1u);
        announcer.on_progress = nullptr;
        env.power = nullptr;
    }
}

// The power goes to battery in the middle of a verification of thousands of files: it pauses
// keeping what it read, reads nothing while it waits, and on mains goes on by itself with
// what it had not read, so that every file is read once in all and one result is recorded.
TEST_F(PowerGateRunTest, AVerificationPausedByBatteryKeepsWhatItReadAndGoesOnByItselfOnMains) {
    constexpr int kFiles = 3000;
    constexpr int kReadBeforeBattery = 1000;
    fill(kFiles);
    add_backup(folder.string());
    const auto gate = told_gate(false);
    env.power = gate;
    env.batch_interval = std::chrono::milliseconds(20);
    std::mutex reads_mutex;
    std::map<std::string, int> reads;
    int total = 0;
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        auto content = read_inventory_file(root, e, on_read);
        if (content) {
            const std::lock_guard l(reads_mutex);
            ++reads[std::string(e.rel_path)];
            if (++total == kReadBeforeBattery) gate->tell(true);
        }
        return content;
    };
    const auto read_so_far = [&] {
        const std::lock_guard l(reads_mutex);
        return total;
    };
    ProgressWatch watch;
    announcer.on_progress = [&](const Json& e) { watch.take(e); };
    std::promise<CheckRunner::Result> ended;
    runner.submit(RunKind::verification, "b1",
                  [&](CheckRunner::Result r) { ended.set_value(std::move(r)); });

    const auto waiting = watch.wait_for("waiting");
    ASSERT_TRUE(waiting);
    const int at_pause = read_so_far();
    EXPECT_GE(at_pause, kReadBeforeBattery);
    EXPECT_LT(at_pause, kFiles);
    // Everything read whole is committed; nothing is judged or recorded yet.
    EXPECT_EQ(rows(), at_pause);
    {
        auto g = db.lock().value();
        const auto unfinished = load_verification(g, "b1").value();
        ASSERT_TRUE(unfinished);
        EXPECT_EQ(unfinished->read, at_pause);
        EXPECT_EQ(unfinished->files, kFiles);
    }
    EXPECT_EQ((*waiting)["filesDone"], at_pause);
    EXPECT_EQ((*waiting)["filesPlanned"], kFiles);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");
    EXPECT_EQ(watch.count("ended"), 0u) << "paused, not ended";
    EXPECT_TRUE(stops.running("b1", RunKind::verification));
    // Nothing else to wait for: the run only waits for the power now.
    EXPECT_EQ(read_so_far(), at_pause) << "read while on battery";

    gate->tell(false);
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
    auto end = future.get();
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_FALSE(end->stopped);
    EXPECT_EQ(last_run().message,
              "Всё в порядке: полная проверка — прочитаны все 3\u00a0000 файлов");
    EXPECT_EQ(last_run().files_sampled, kFiles);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1");
    EXPECT_EQ(rows(), kFiles);
    EXPECT_EQ(reads.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [path, count] : reads) ASSERT_EQ(count, 1) << path;
    EXPECT_EQ(scalar("SELECT count(*) FROM verifications"), "0");
    // Told as one run: one end, not stopped, after the reading went on.
    EXPECT_EQ(watch.count("ended"), 1u);
    const auto last = watch.wait_for("ended");
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["stopped"], false);
    announcer.on_progress = nullptr;
}

// A check under way is no verification: the battery does not pause it.
TEST_F(PowerGateRunTest, ACheckUnderWayGoesOnWhenThePowerGoesToBattery) {
    fill(400);
    add_backup(folder.string());
    const auto gate = told_gate(false);
    env.power = gate;
    int read = 0;
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        if (++read == 100) gate->tell(true);
        return read_inventory_file(root, e, on_read);
    };
    auto end = check();
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_FALSE(end->stopped);
    EXPECT_EQ(rows(), 400);
    for (const auto& p : announcer.progress) EXPECT_NE(Json::parse(p)["phase"], "waiting");
}

}  // namespace
}  // namespace talmira
