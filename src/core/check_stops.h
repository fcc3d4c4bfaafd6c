#pragma once
// The checks that run or wait for the database, by backup id, and the user's requests to
// stop them. A stop request is answered at once, without the `Db` lock (which the check it
// stops holds); the check sees it at its next file boundary, or as soon as it gets the lock
// when it was still waiting, and then ends without recording anything.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

class CheckStops {
  public:
    // One check's registration, for as long as the ticket lives. A default ticket belongs
    // to a check nobody can stop.
    class Ticket {
      public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        bool stop_requested() const { return flag_ && flag_->load(std::memory_order_relaxed); }

      private:
        friend class CheckStops;
        Ticket(CheckStops* owner, std::shared_ptr<std::atomic<bool>> flag)
            : owner_(owner), flag_(std::move(flag)) {}
        CheckStops* owner_ = nullptr;
        std::shared_ptr<std::atomic<bool>> flag_;
    };

    Ticket enter(std::string backup_id);
    // Asks every check of `backup_id` that runs or waits to stop; true when there was one.
    bool request_stop(std::string_view backup_id);
    bool running(std::string_view backup_id) const;

  private:
    struct Entry {
        std::string backup_id;
        std::shared_ptr<std::atomic<bool>> flag;
    };
    void leave(const std::atomic<bool>* flag);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace talmira
