/*
 * Runs storage work on a detached thread while the run polls it from watch and walks away when the
 * work stops answering. The worker shows its progress through atomics, so ticking takes no lock;
 * the mutex guards what both sides must agree on: whether it finished, how many while_wanted
 * bodies are under way and whether it is listed as left behind.
 */
#include "core/run_worker.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace talmira {
namespace {

// How often the run looks at its worker, its stop and its clock.
constexpr std::chrono::milliseconds kWatchPoll{50};

}  // namespace

bool LeftBehindWorkers::holds(std::string_view backup_id) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(ids_, backup_id) != ids_.end();
}

void LeftBehindWorkers::add(const std::string& backup_id) {
    const std::lock_guard lock(mutex_);
    ids_.push_back(backup_id);
}

void LeftBehindWorkers::remove(std::string_view backup_id) {
    const std::lock_guard lock(mutex_);
    // Erases one entry per call, so an id added twice needs two removals.
    if (auto at = std::ranges::find(ids_, backup_id); at != ids_.end()) ids_.erase(at);
}

RunWorker::RunWorker(std::string backup_id, std::shared_ptr<LeftBehindWorkers> left_behind,
                     std::function<bool()> stop_signal)
    : backup_id_(std::move(backup_id)),
      left_behind_(std::move(left_behind)),
      stop_signal_(std::move(stop_signal)) {}

std::int64_t RunWorker::now_ticks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void RunWorker::start(const std::shared_ptr<RunWorker>& worker,
                      std::function<void(RunWorker&)> work) {
    // The lambda's shared pointer keeps the worker object alive after the run has left it. The
    // thread is detached because joining it would block on the very call that hangs.
    std::thread([worker, work = std::move(work)] {
        work(*worker);
        worker->finish();
    }).detach();
}

void RunWorker::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        // Decided under the same mutex as the listing in watch: either the entry is there and goes
        // now, or watch sees finished_ and never adds it. No entry can outlast its worker.
        if (listed_) left_behind_->remove(backup_id_);
    }
    ended_.notify_all();
}

void RunWorker::leave_wanted() {
    bool waited_for = false;
    {
        const std::lock_guard lock(mutex_);
        waited_for = --inside_ == 0 && left_.load(std::memory_order_relaxed);
    }
    // Only the run leaving the worker behind waits for this.
    if (waited_for) ended_.notify_all();
}

void RunWorker::tick() {
    last_tick_.store(now_ticks(), std::memory_order_relaxed);
}

void RunWorker::at_storage(bool at) {
    // Restarts the quiet time on entering and leaving, so 300 seconds of sorting beforehand do not
    // count towards the 120-second stall limit.
    tick();
    at_storage_.store(at, std::memory_order_relaxed);
}

bool RunWorker::stopping() const {
    return stop_.load(std::memory_order_relaxed) || left_.load(std::memory_order_relaxed) ||
           (stop_signal_ && stop_signal_());
}

WatchEnd RunWorker::watch(const WatchRules& rules) {
    std::optional<Clock::time_point> stop_seen;
    bool quiet_told = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ended_.wait_for(lock, kWatchPoll, [&] { return finished_; })) return WatchEnd::finished;
        const auto now = Clock::now();
        if (!stop_seen && rules.stop_asked()) {
            stop_seen = now;
            stop_.store(true, std::memory_order_relaxed);
        }
        const bool at = at_storage_.load(std::memory_order_relaxed);
        const auto quiet = now.time_since_epoch() -
                           std::chrono::nanoseconds(last_tick_.load(std::memory_order_relaxed));
        // Measured from the look that first saw the stop: with a grace of 1000 ms the run gives up
        // at the first look at or after that. Giving up takes precedence over a stall.
        const bool given_up = stop_seen && now - *stop_seen >= kStopGrace;
        const bool stalled = !given_up && at && quiet >= rules.stall_limit;
        if (given_up || stalled) {
            // None starts from here; once those under way are through, the run has its own
            // back.
            left_.store(true, std::memory_order_relaxed);
            // Waiting releases the mutex, which leave_wanted needs to count down. The worker may
            // also finish meanwhile, so finished_ is checked again before it is listed.
            ended_.wait(lock, [&] { return inside_ == 0; });
            if (left_behind_ && !finished_) {
                left_behind_->add(backup_id_);
                listed_ = true;
            }
            return given_up ? WatchEnd::stopped : WatchEnd::stalled;
        }
        if (at && !quiet_told && rules.on_quiet && quiet >= rules.quiet_after) {
            quiet_told = true;
            // Unlocked so that the callback cannot hold up finish or while_wanted; if the worker
            // ends meanwhile, the next wait sees finished_ at once.
            lock.unlock();
            rules.on_quiet();
            lock.lock();
        }
    }
}

}  // namespace talmira
