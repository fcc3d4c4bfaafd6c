#pragma once
// The checks and full verifications that run or wait, by backup id, and the user's requests
// to stop them. A stop request is answered at once, without the `Db` lock; the run sees it
// within one read block, or at once when it still waits for its turn, and then ends: a check
// without recording anything, a verification keeping what it has read. Once a run has begun
// to record, it can no longer be stopped, and a request says so.
//
// A backup has a full verification, a heal, an accept or checks, never two of these at once:
// anything but a check is not entered beside any other run of its backup, and a check not
// beside any of them.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

// A heal puts damaged files right from good copies, an accept takes their content as good
// (heal.h).
enum class RunKind { check, verification, heal, accept };

class CheckStops {
  public:
    using Clock = std::chrono::steady_clock;

    // One check's registration, for as long as the ticket lives.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        bool stop_requested() const { return flag_ && flag_->stop.load(std::memory_order_relaxed); }
        // The same answer, for a thread that may outlive the ticket.
        std::function<bool()> stop_signal() const {
            return [flag = flag_] { return flag && flag->stop.load(std::memory_order_relaxed); };
        }
        // The check is about to record: from here on it cannot be stopped. False when a stop
        // came first, and the check must end without recording.
        bool begin_recording();

      private:
        friend class CheckStops;
        struct Flag {
            std::atomic<bool> stop{false};
            bool recording = false;  // guarded by the owner's mutex
        };
        Ticket(CheckStops* owner, std::shared_ptr<Flag> flag)
            : owner_(owner), flag_(std::move(flag)) {}
        CheckStops* owner_ = nullptr;
        std::shared_ptr<Flag> flag_;
    };

    // Registers a check that nothing can refuse (tests; a caller that checked before).
    Ticket enter(std::string backup_id);
    // Registers a run of `kind`, or answers the kind of the run of the backup that excludes
    // it.
    std::expected<Ticket, RunKind> try_enter(std::string backup_id, RunKind kind);
    // Asks every check of `backup_id` that runs or waits, and has not begun recording, to
    // stop; true when there was one.
    bool request_stop(std::string_view backup_id);
    // The same for every run: the program is ending.
    void request_stop_all();
    bool running(std::string_view backup_id) const;
    bool running(std::string_view backup_id, RunKind kind) const;
    // True when the user stopped a check of `backup_id` at or after `since`: a scheduler pass
    // that began before does not start that backup's check again.
    bool stopped_since(std::string_view backup_id, Clock::time_point since) const;

  private:
    struct Entry {
        std::string backup_id;
        RunKind kind;
        std::shared_ptr<Ticket::Flag> flag;
    };
    void leave(const Ticket::Flag* flag);
    bool begin_recording(Ticket::Flag& flag);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::string, Clock::time_point, std::less<>> stopped_at_;
};

}  // namespace talmira
