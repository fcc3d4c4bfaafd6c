// The runs and the power on Linux, against python-dbusmock's UPower and logind on a private
// system bus: the scheduler asks UPower itself where no app follows its signal, and every run
// holds logind's sleep inhibitor from its start to its end, however it ends.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "../support/private_system_bus.h"
#include "check_fixture.h"
#include "core/commands.h"
#include "core/scheduler.h"
#include "platform/power.h"
#include "storage_gate.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::CheckFixture;
using testing::Inhibitor;
using testing::PrivateSystemBus;

// Bounds each wait on a future, so a run that never pauses or never ends fails the test instead of
// hanging it.
constexpr auto kLimit = std::chrono::seconds(60);
// Compared whole, so a run's inhibitor must match in what it blocks, who asks, the reason shown
// and the mode.
const Inhibitor kRunsInhibitor{"sleep:idle", "Тальмира", "Проверяется «Фото»", "block"};

bool none(const std::vector<Inhibitor>& now) {
    return now.empty();
}

// Each test gets its own bus and a backup of 60 small files. The mocks are started by the tests
// themselves, since some need UPower or logind to be absent at first.
class PowerRunOnLinux : public ::testing::Test, public CheckFixture {
  protected:
    PrivateSystemBus bus;
    void SetUp() override {
        ASSERT_TRUE(bus.ok()) << bus.error();
        // The tests act from inside progress events, so no interval may hold those events back.
        env.progress_interval = std::chrono::milliseconds(0);
        for (int i = 0; i < 60; ++i)
            write("d/f" + std::to_string(i), "content " + std::to_string(i));
        add_backup(folder.string());
    }

    // One scheduler pass. The start callback runs the check to its end before it returns, so once
    // this returns everything in the list has finished too.
    std::vector<std::string> pass(PowerGate& gate) {
        std::vector<std::string> started;
        run_due_checks(
            db,
            [&](const std::string& id, const std::function<void()>& ended) {
                started.push_back(id);
                EXPECT_TRUE(check(id));
                ended();
            },
            [](bool) {}, now_instant, &stops, &gate);
        return started;
    }
};

// Where nothing follows UPower's signal (talmira-cli, a scheduler without the app's watcher),
// each pass asks it; no UPower on the bus is mains.
TEST_F(PowerRunOnLinux, ThePassAsksUPowerAndWithoutItTakesMains) {
    PowerGate gate(platform::on_battery);
    EXPECT_EQ(pass(gate), std::vector<std::string>{"b1"}) << "no UPower on the bus";
    // Makes b1 due again. Without this the empty pass on battery would prove nothing, as the check
    // just made could be the reason b1 was not started.
    exec("DELETE FROM checks; UPDATE backups SET last_check_at = NULL");

    ASSERT_TRUE(bus.start_upower(true)) << bus.error();
    EXPECT_TRUE(pass(gate).empty());
    EXPECT_EQ(gate.backups_held_back(), std::vector<std::string>{"b1"});
    const Json listed = list_backups(db, &gate).value();
    EXPECT_EQ(listed[0]["waits_for_mains"], true);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");

    ASSERT_TRUE(bus.set_on_battery(false)) << bus.error();
    // Nothing was recorded on battery, so b1 is still due, and the same gate lets it through once
    // UPower's answer changes.
    EXPECT_EQ(pass(gate), std::vector<std::string>{"b1"});
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_TRUE(gate.backups_held_back().empty());
}

// The inhibitor is there while the run reads, and gone once it has ended, whichever way.
TEST_F(PowerRunOnLinux, ARunHoldsTheInhibitorFromItsStartAndLetsItGoHoweverItEnds) {
    ASSERT_TRUE(bus.start_logind()) << bus.error();
    enum class End { recorded, stopped, left_behind, exception, verification };
    struct Thrower : RunListener {
        PrivateSystemBus& bus;
        std::optional<std::vector<Inhibitor>> seen;
        explicit Thrower(PrivateSystemBus& b) : bus(b) {}
        // Looks at the bus before throwing: the inhibitor has to be there already when the
        // listener hears of the start.
        void run_started(const Backup&) override {
            seen = bus.inhibitors();
            throw std::runtime_error("a listener's fault");
        }
        void run_ended(const Backup&, const CheckOutcome*, std::string_view) override {}
    };
    for (const End how :
         {End::recorded, End::stopped, End::left_behind, End::exception, End::verification}) {
        SCOPED_TRACE(static_cast<int>(how));
        // A fresh gate for each round, shared with the reader below: a worker left behind is still
        // inside it after the run has returned.
        auto held = std::make_shared<testing::StorageGate>();
        std::mutex m;
        std::optional<std::vector<Inhibitor>> during;
        std::once_flag once;
        announcer.on_progress = [&](const Json& e) {
            if (e["phase"] != "hashing") return;
            // Only the first hashing event counts. It also places the stop request in the middle
            // of the reading, when the inhibitor is surely due.
            std::call_once(once, [&] {
                auto now = bus.inhibitors();
                const std::lock_guard l(m);
                during = std::move(now);
                if (how == End::stopped) stops.request_stop("b1");
            });
        };
        env.read_content = [held, how](const fs::path& root, const FileEntry& e,
                                       const ReadProgress& on_read) {
            // Blocks the worker until the gate is opened below, which is what makes the run give
            // up on its storage.
            if (how == End::left_behind) held->hold();
            return read_inventory_file(root, e, on_read);
        };
        // 300 ms keeps the stalled round short; the other rounds keep the usual limit, so a slow
        // machine does not turn them into stalls.
        env.stall_limit = how == End::left_behind ? std::chrono::milliseconds(300) : kStallLimit;
        Thrower thrower(bus);
        env.listener = how == End::exception ? &thrower : nullptr;
        // Hashes kept from one round must not pass for the results of the next.
        exec("DELETE FROM file_hashes");

        auto end =
            runner.run(how == End::verification ? RunKind::verification : RunKind::check, "b1");
        switch (how) {
            case End::recorded:
            case End::verification:
                ASSERT_TRUE(end) << end.error().message;
                EXPECT_FALSE(end->stopped);
                EXPECT_EQ(rows(), 60);
                break;
            case End::stopped:
                ASSERT_TRUE(end) << end.error().message;
                EXPECT_TRUE(end->stopped);
                break;
            case End::left_behind:
                ASSERT_TRUE(end) << end.error().message;
                ASSERT_TRUE(end->outcome);
                EXPECT_TRUE(end->outcome->run.reasons.has(Reason::not_answering));
                EXPECT_EQ(held->held(), 1) << "its worker still waits on the storage";
                break;
            case End::exception:
                ASSERT_FALSE(end);
                EXPECT_EQ(end.error().reason, Reason::internal_fault);
                EXPECT_EQ(thrower.seen, std::vector<Inhibitor>{kRunsInhibitor});
                break;
        }
        // The throwing listener ends its run before any hashing event, so that round is judged by
        // what the listener saw. In the others an unset `during` fails too, as an empty optional
        // equals no vector.
        if (how != End::exception) {
            const std::lock_guard l(m);
            EXPECT_EQ(during, std::vector<Inhibitor>{kRunsInhibitor});
        }
        // Comes before the gate is opened on purpose: in the left-behind round the inhibitor must
        // go while the worker is still stuck. It waits because logind notices a closed descriptor
        // only a little later.
        EXPECT_TRUE(bus.wait_for_inhibitors(none)) << bus.log_of("logind");
        held->open();
        // The next run of the backup needs its storage back: the worker left behind has to
        // end first.
        for (int i = 0; i < 3000 && env.left_behind->holds("b1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above gives up after about 3000 × 10 ms, or 30 seconds.
        ASSERT_FALSE(env.left_behind->holds("b1"));
        // The callback refers to this round's locals, so it must not outlive them.
        announcer.on_progress = nullptr;
        env.listener = nullptr;
    }
    EXPECT_NE(bus.log_of("logind").find("Inhibit \"sleep:idle\" \"Тальмира\""), std::string::npos)
        << bus.log_of("logind");
}

// A verification paused by the battery lets the computer sleep while it waits, and holds
// it off again once it goes on.
TEST_F(PowerRunOnLinux, AVerificationWaitingForMainsHoldsNoInhibitor) {
    ASSERT_TRUE(bus.start_logind()) << bus.error();
    ASSERT_TRUE(bus.start_upower(false)) << bus.error();
    // UPower says mains for the whole test. The pause and the resumption come only from what
    // `tell` passes to the gate, which the run shares through `env.power`.
    auto gate = std::make_shared<PowerGate>(platform::on_battery);
    env.power = gate;
    int read = 0;
    env.read_content = [&](const fs::path& root, const FileEntry& e, const ReadProgress& on_read) {
        // The 20th of 60 reads: the run is well under way, and 40 files remain to give hashing
        // events after the pause.
        if (++read == 20) gate->tell(true);
        return read_inventory_file(root, e, on_read);
    };
    // One watcher for the whole run: its progress comes on the run's threads.
    std::mutex m;
    std::promise<void> waiting;
    bool paused = false;
    std::optional<std::vector<Inhibitor>> resumed;
    announcer.on_progress = [&](const Json& e) {
        const std::lock_guard l(m);
        // `paused` lets only the first waiting event through; setting the promise twice would
        // throw.
        if (e["phase"] == "waiting" && !paused) {
            paused = true;
            waiting.set_value();
        }
        // Taken at the first hashing event after the pause, so it shows an inhibitor acquired anew
        // and not the one from the start.
        if (e["phase"] == "hashing" && paused && !resumed) resumed = bus.inhibitors();
    };
    std::promise<CheckRunner::Result> ended;
    // Submitted rather than run in place, because this thread has to watch the bus and bring the
    // mains back while the verification waits.
    runner.submit(RunKind::verification, "b1",
                  [&](CheckRunner::Result r) { ended.set_value(std::move(r)); });
    ASSERT_EQ(waiting.get_future().wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(bus.wait_for_inhibitors(none)) << "held while waiting for mains";
    // Only after the bus was seen without inhibitors; sooner, the run could go on before that was
    // checked.
    gate->tell(false);
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
    ASSERT_TRUE(future.get());
    {
        const std::lock_guard l(m);
        EXPECT_EQ(resumed, std::vector<Inhibitor>{kRunsInhibitor});
    }
    EXPECT_TRUE(bus.wait_for_inhibitors(none));
    EXPECT_EQ(rows(), 60);
    announcer.on_progress = nullptr;
}

}  // namespace
}  // namespace talmira
