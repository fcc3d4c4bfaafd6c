#include "core/scheduler.h"

namespace talmira {

std::uint32_t check_period(Schedule schedule) {
    return CHECK_PERIOD[static_cast<std::size_t>(schedule)];
}

bool is_due(const Backup& backup, Instant now) {
    if (!backup.last_check_at) return true;
    auto last = parse_rfc3339(*backup.last_check_at);
    if (!last) return true;
    const std::int64_t elapsed = whole_seconds_between(*last, now);
    // A last check in the future means the clock once ran ahead; waiting for it to come
    // round again would silence the backup for as long.
    return elapsed < 0 || elapsed >= static_cast<std::int64_t>(check_period(backup.schedule));
}

std::expected<std::vector<std::string>, PoisonedLock> list_due_backups(
    Db& db, const std::function<Instant()>& clock) {
    auto guard = db.lock();
    if (!guard) return std::unexpected(PoisonedLock{});
    std::vector<std::string> due;
    if (auto backups = load_backups(*guard)) {
        for (const auto& b : *backups)
            if (is_due(b, clock())) due.push_back(b.id);
    }
    return due;
}

bool run_due_checks(Db& db, const std::function<void(const std::string&)>& check_and_wait,
                    const std::function<Instant()>& clock) {
    auto due = list_due_backups(db, clock);
    if (!due) return false;
    for (const auto& id : *due) {
        try {
            check_and_wait(id);
        } catch (...) {
            // A check that failed is its own business; the pass goes on with the next one.
        }
        if (db.poisoned()) return false;
    }
    return true;
}

Scheduler::Scheduler(Db& db, std::function<void(const std::string&)> check_and_wait, Timing timing)
    : db_(db),
      check_and_wait_(std::move(check_and_wait)),
      timing_(timing),
      thread_([this] { loop(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Scheduler::wait_for(std::chrono::steady_clock::duration d) {
    std::unique_lock<std::mutex> l(mutex_);
    // condition_variable waits on the steady clock, so changes of the wall clock don't matter.
    return !wake_.wait_for(l, d, [this] { return stopping_; });
}

void Scheduler::loop() {
    if (!wait_for(timing_.first_pass)) return;
    for (;;) {
        if (!run_due_checks(db_, check_and_wait_)) return;
        if (!wait_for(timing_.pause)) return;
    }
}

void start_scheduler(Db& db, std::function<void(const std::string&)> check_and_wait) {
    // Deliberately never destroyed: the scheduler lives as long as the process.
    new Scheduler(db, std::move(check_and_wait), Scheduler::Timing{});
}

}  // namespace talmira
