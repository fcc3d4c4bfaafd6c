#pragma once
// The part of a run that touches the backup's storage runs on a thread of its own, which the
// run watches and can leave behind. A storage that stops answering (a hung network share, a
// disk that no longer responds) blocks that thread in a system call that nothing can cut
// short; the run itself still hears a stop, gives up on a storage that shows no progress for
// a while, and lets the next check go.
//
// A worker left behind keeps nothing of its run: it stops at its next look at `stopping()`,
// whatever it found is thrown away, and it no longer reaches anything of the run's
// (`while_wanted` refuses). Its backup is listed in `LeftBehindWorkers` until its system call
// returns, so that no second worker is sent to the same storage meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

// How long a run may go without listing a folder entry or reading a byte before its storage
// counts as not answering.
inline constexpr std::chrono::seconds kStallLimit{120};
// How long a stopped run waits for its worker to notice before it leaves it behind: well
// inside the two seconds in which a stop must be answered.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
// A worker quiet for this long does not use the disk or the processor: the line of checks
// may let the next one go.
inline constexpr std::chrono::seconds kQuietAfter{10};

// The backups whose worker was left behind and is still blocked. The runs of one
// environment share one.
class LeftBehindWorkers {
  public:
    bool holds(std::string_view backup_id) const;

  private:
    friend class RunWorker;
    void add(const std::string& backup_id);
    void remove(std::string_view backup_id);

    mutable std::mutex mutex_;
    std::vector<std::string> ids_;
};

enum class WatchEnd {
    finished,  // the worker did its work (which may have been cut short by a stop)
    stopped,   // a stop was asked and the worker did not end in time: left behind
    stalled,   // no progress at the storage for the stall limit: left behind
};

struct WatchRules {
    std::chrono::milliseconds stall_limit = kStallLimit;
    // Whether the user asked the run to stop; looked at every few tens of milliseconds.
    std::function<bool()> stop_asked = [] { return false; };
    // Told once, on the watching thread, when the worker has been quiet at the storage for
    // `quiet_after`.
    std::chrono::milliseconds quiet_after = kQuietAfter;
    std::function<void()> on_quiet = {};
};

class RunWorker {
  public:
    using Clock = std::chrono::steady_clock;

    // `stop_signal`, when given, is the run's own stop flag, read directly by the worker so a
    // stop is heard at its very next look.
    RunWorker(std::string backup_id, std::shared_ptr<LeftBehindWorkers> left_behind,
              std::function<bool()> stop_signal = {});
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Runs `work` on a new thread, which holds `worker` (and whatever `work` holds) for as
    // long as it lives.
    static void start(const std::shared_ptr<RunWorker>& worker,
                      std::function<void(RunWorker&)> work);

    // The run's side: waits until the worker ends or is left behind.
    WatchEnd watch(const WatchRules& rules);

    // The worker's side.
    // Progress at the storage: a folder entry listed, bytes read.
    void tick();
    // While at the storage (walking, reading), a worker without progress stalls; outside it
    // (database work, sorting) it does not.
    void at_storage(bool at);
    // True once the run was stopped or left this worker behind: end as soon as possible.
    bool stopping() const;
    // Runs `work` unless the worker was left behind, and keeps it from being left behind
    // meanwhile: whatever `work` touches of the run is still there. False when it did not run.
    // The worker's threads may each be inside one at once (the stored rows are read while the
    // walk reports its progress).
    template <class Work>
    bool while_wanted(Work&& work) {
        {
            const std::lock_guard lock(mutex_);
            if (left_) return false;
            ++inside_;
        }
        const struct Out {
            RunWorker& worker;
            ~Out() { worker.leave_wanted(); }
        } out{*this};
        work();
        return true;
    }

  private:
    void finish();
    void leave_wanted();
    static std::int64_t now_ticks();

    const std::string backup_id_;
    const std::shared_ptr<LeftBehindWorkers> left_behind_;
    const std::function<bool()> stop_signal_;
    std::atomic<std::int64_t> last_tick_{now_ticks()};
    std::atomic<bool> at_storage_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> left_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool finished_ = false;  // guarded by mutex_
    int inside_ = 0;         // guarded by mutex_: `while_wanted` bodies under way
    bool listed_ = false;    // guarded by mutex_: in `left_behind_`
};

}  // namespace talmira
