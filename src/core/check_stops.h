#pragma once
// The checks that run or wait for the database, by backup id, and the user's requests to
// stop them. A stop request is answered at once, without the `Db` lock (which the check it
// stops holds); the check sees it within one read block, or as soon as it gets the lock
// when it was still waiting, and then ends without recording anything. Once a check has
// begun to record, it can no longer be stopped, and a request says so.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

class CheckStops {
  public:
    using Clock = std::chrono::steady_clock;

    // One check's registration, for as long as the ticket lives. A default ticket belongs
    // to a check nobody can stop.
    class Ticket {
      public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        bool stop_requested() const { return flag_ && flag_->stop.load(std::memory_order_relaxed); }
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

    Ticket enter(std::string backup_id);
    // Asks every check of `backup_id` that runs or waits, and has not begun recording, to
    // stop; true when there was one.
    bool request_stop(std::string_view backup_id);
    bool running(std::string_view backup_id) const;
    // True when the user stopped a check of `backup_id` at or after `since`: a scheduler pass
    // that began before does not start that backup's check again.
    bool stopped_since(std::string_view backup_id, Clock::time_point since) const;

  private:
    struct Entry {
        std::string backup_id;
        std::shared_ptr<Ticket::Flag> flag;
    };
    void leave(const Ticket::Flag* flag);
    bool begin_recording(Ticket::Flag& flag);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::string, Clock::time_point, std::less<>> stopped_at_;
};

}  // namespace talmira
