/*
 * Finds the backups that are due and checks them one after another, pass by pass. The timer thread
 * in loop sleeps until the next pass time, clears it and calls run_due_checks, which lists the due
 * ids, lets the power gate hold them back and hands the rest to a Pass. From there each check's
 * end starts the following one. The end of the pass writes the next time into the shared Clock and
 * wakes the loop, or ends the loop when the database lock is poisoned.
 */
#include "core/scheduler.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "core/check_run.h"
#include "core/fingerprint_store.h"
#include "platform/file_id.h"

namespace talmira {

// The enum value is the index, so Schedule must keep the order of kCheckPeriod: weekly, at 1,
// gives 604,800 seconds.
std::uint32_t check_period(Schedule schedule) {
    return kCheckPeriod[static_cast<std::size_t>(schedule)];
}

bool is_due(const Backup& backup, Instant now) {
    if (!backup.last_check_at) return true;
    auto last = parse_rfc3339(*backup.last_check_at);
    if (!last) return true;
    // A daily backup checked 86,399 seconds ago is not due yet; one second later it is.
    const std::int64_t elapsed = whole_seconds_between(*last, now);
    // A last check in the future means the clock once ran ahead; waiting for it to come
    // round again would silence the backup for as long.
    return elapsed < 0 || elapsed >= static_cast<std::int64_t>(check_period(backup.schedule));
}

bool folder_is_back(const Backup& backup, const std::optional<std::string>& root_volume) {
    const auto folder = path_from_utf8(backup.path);
    std::error_code ec;
    // With an error code the call answers false instead of throwing, so a folder that cannot be
    // looked at counts as still away.
    if (!std::filesystem::is_directory(folder, ec)) return false;
    if (!backup.last_reasons.has(Reason::disk_not_connected)) return true;
    // Another disk may now be mounted at the same path, so the volume must match. If either volume
    // is unknown, the folder counts as not back.
    const auto id = platform::file_id(folder);
    return id && root_volume && std::to_string(id->volume) == *root_volume;
}

std::expected<std::vector<std::string>, PoisonedLock> list_due_backups(
    Db& db, const std::function<Instant()>& clock) {
    // In creation order: due now, or absent at the last check (with the volume to expect).
    struct Candidate {
        Backup backup;
        bool due = false;
        std::optional<std::string> root_volume;
    };
    std::vector<Candidate> listed;
    {
        auto guard = db.lock();
        if (!guard) return std::unexpected(PoisonedLock{});
        // When the backups cannot be loaded the list stays empty and the pass ends without a
        // check; only a poisoned lock is reported as an error.
        if (auto backups = load_backups(*guard)) {
            for (auto& b : *backups) {
                const bool due = is_due(b, clock());
                if (!due && !b.last_reasons.any_of(kFolderAbsent)) continue;
                std::optional<std::string> volume;
                // Read now because folder_is_back runs after the lock is released. A backup that
                // is due anyway is never compared, so its volume is not loaded.
                if (!due) volume = load_root_volume(*guard, b.id).value_or(std::nullopt);
                listed.push_back({std::move(b), due, std::move(volume)});
            }
        }
    }
    std::vector<std::string> due;
    for (auto& c : listed)
        if (c.due || folder_is_back(c.backup, c.root_volume)) due.push_back(std::move(c.backup.id));
    return due;
}

namespace {

// A pass under way: the due ids, started one after the other as each check ends.
struct Pass : std::enable_shared_from_this<Pass> {
    Db& db;
    StartCheck start;
    std::function<void(bool)> done;
    const CheckStops* stops;
    std::vector<std::string> due;
    std::size_t next = 0;
    // Stops are counted from here: one asked before the pass began does not keep a backup out of
    // it.
    CheckStops::Clock::time_point began = CheckStops::Clock::now();

    Pass(Db& db_in, StartCheck start_in, std::function<void(bool)> done_in,
         const CheckStops* stops_in)
        : db(db_in), start(std::move(start_in)), done(std::move(done_in)), stops(stops_in) {}

    void go_on() {
        while (next < due.size()) {
            // The index moves on before the check starts, so an end reported from within start
            // already continues with the following id, and a check that throws is not tried again
            // in this pass.
            const std::string& id = due[next++];
            // A backup under full verification is read whole already; the next pass sees it.
            if (stops &&
                (stops->stopped_since(id, began) || stops->running(id, RunKind::verification)))
                continue;
            try {
                // The callback shares ownership of the pass; once run_due_checks has returned,
                // this is what keeps it alive until the check ends.
                start(id, [pass = shared_from_this()] { pass->ended(); });
                return;
            } catch (...) {
                // A check that could not start is its own business; the pass goes on.
            }
        }
        done(true);
    }

    void ended() {
        // Looked at between checks, so a lock poisoned during one check keeps the remaining ids
        // from starting.
        if (db.poisoned()) {
            done(false);
            return;
        }
        go_on();
    }
};

}  // namespace

void run_due_checks(Db& db, StartCheck start, std::function<void(bool)> done,
                    const std::function<Instant()>& clock, const CheckStops* stops,
                    PowerGate* power) {
    // Made before the listing, so that a stop asked while the backups are being listed falls after
    // `began` and is respected.
    auto pass = std::make_shared<Pass>(db, std::move(start), std::move(done), stops);
    auto due = list_due_backups(db, clock);
    if (!due) {
        pass->done(false);
        return;
    }
    if (power) {
        bool holding = false;
        // The power state and its setting are looked at only when something is due; with nothing
        // due, nothing is held.
        if (!due->empty()) {
            power->look();
            {
                auto guard = db.lock();
                if (!guard) {
                    pass->done(false);
                    return;
                }
                power->read_setting(*guard);
            }
            holding = power->holding();
        }
        // The gate gets its copy of the ids before they are cleared, and an empty list when
        // nothing is held. A held pass then has no ids left, so go_on reports a normal end and the
        // usual pause follows.
        power->held_back(holding ? *due : std::vector<std::string>{});
        if (holding) due->clear();
    }
    pass->due = std::move(*due);
    pass->go_on();
}

Scheduler::Scheduler(Db& db, StartCheck start, Timing timing, const CheckStops* stops,
                     PowerGate* power)
    : db_(db), start_(std::move(start)), timing_(timing), stops_(stops), power_(power) {
    // Set before the subscription and the thread exist, since both read an empty next_pass as a
    // pass under way.
    clock_->next_pass = std::chrono::steady_clock::now() + timing_.first_pass;
    if (power_)
        woken_by_power_ =
            power_->subscribe([clock = clock_, power = power_,
                               held = std::make_shared<std::atomic<bool>>(power_->holding())] {
                const bool holding = power->holding();
                // Only a change from holding to not holding goes on. A repeated notice, or one
                // that holding has begun, just updates the remembered state.
                if (!held->exchange(holding) || holding) return;
                {
                    const std::lock_guard l(clock->mutex);
                    // Between passes the waiting time is moved up to now. During a pass there is
                    // no time to move, so `woken` makes the end of that pass set the next one
                    // without a pause.
                    if (clock->next_pass)
                        clock->next_pass = std::chrono::steady_clock::now();
                    else
                        clock->woken = true;
                }
                clock->wake.notify_all();
            });
    // Started last, when the clock and the subscription that loop works with are in place.
    thread_ = std::thread([this] { loop(); });
}

Scheduler::~Scheduler() {
    {
        // Set under the mutex so that loop cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard l(clock_->mutex);
        clock_->stopping = true;
    }
    clock_->wake.notify_all();
    // Joins the timer thread only; a check already handed to start may end later and then finds
    // the Clock still there through its own shared pointer.
    if (thread_.joinable()) thread_.join();
}

void Scheduler::loop() {
    Clock& c = *clock_;
    std::unique_lock l(c.mutex);
    for (;;) {
        // condition_variable waits on the steady clock, so changes of the wall clock don't
        // matter.
        if (c.next_pass)
            c.wake.wait_until(l, *c.next_pass, [&] { return c.stopping; });
        else
            c.wake.wait(l, [&] { return c.stopping || c.next_pass.has_value(); });
        if (c.stopping) return;
        if (!c.next_pass || std::chrono::steady_clock::now() < *c.next_pass) continue;
        // Cleared while still locked: from here until the pass ends, an empty time tells the power
        // callback that a pass is running.
        c.next_pass.reset();
        // The pass can end within run_due_checks, for instance when nothing is due, and its end
        // callback locks this same mutex on this thread. Holding it here would deadlock.
        l.unlock();
        run_due_checks(
            db_, start_,
            [clock = clock_, pause = timing_.pause](bool go_on) {
                {
                    const std::lock_guard held(clock->mutex);
                    // A poisoned lock ends the scheduler: no next pass.
                    if (go_on)
                        clock->next_pass = std::chrono::steady_clock::now() +
                                           (std::exchange(clock->woken, false)
                                                ? std::chrono::steady_clock::duration::zero()
                                                : pause);
                    else
                        clock->stopping = true;
                }
                clock->wake.notify_all();
            },
            now_instant, stops_, power_);
        l.lock();
    }
}

void start_scheduler(Db& db, StartCheck start, const CheckStops* stops, PowerGate* power) {
    // Deliberately never destroyed: the scheduler lives as long as the process.
    new Scheduler(db, std::move(start), Scheduler::Timing{}, stops, power);
}

}  // namespace talmira
