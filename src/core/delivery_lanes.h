#pragma once
// Where what the programs send out waits for its turn: a lane per recipient (a backup's
// monitor, a notification address), the jobs of a lane one at a time in the order given, on
// a thread of the lane's own while it has work. A slow or dead server holds up only its own
// lane: never a check, the window, or another recipient.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talmira {

class DeliveryLanes {
  public:
    using Job = std::function<void()>;

    // More than `most_waiting` jobs waiting in one lane are old news: the oldest goes.
    explicit DeliveryLanes(std::size_t most_waiting);
    // Gives up what is under way (see cancelled) and what waits, and waits for the lanes'
    // threads: a job still running hears of it at its next rest or transfer step.
    ~DeliveryLanes();
    DeliveryLanes(const DeliveryLanes&) = delete;
    DeliveryLanes& operator=(const DeliveryLanes&) = delete;

    // Any thread; returns at once. Nothing is taken once closing.
    void post(const std::string& lane, Job job);

    // Waits until every job posted has ended, `limit` has passed or `give_up` (asked every
    // few milliseconds) says so; true when none is left.
    bool wait_until_idle(std::chrono::milliseconds limit,
                         const std::function<bool()>& give_up = {});

    // For a job: whether the lanes are closing, and a pause that ends early when they do
    // (false then).
    bool closing();
    bool rest(std::chrono::milliseconds pause);

  private:
    struct Lane {
        std::deque<Job> queue;  // the first under way while `busy`
        bool busy = false;
        std::thread thread;
    };
    void serve(const std::string& lane);

    const std::size_t most_waiting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Lane> lanes_;  // guarded by mutex_
    bool closing_ = false;               // guarded by mutex_
};

// What one try of a delivery came to: none when it was delivered; else why, and whether
// another try may do better (the server could not be reached, or answered 5xx, 408, 429).
struct TryOutcome {
    std::optional<std::string> failure = {};
    bool try_again = false;
};

// Tries `attempt` up to three times, resting `pauses` between (the last one again when there
// are fewer), and gives up at once when the lanes close. The failure of the last try, or
// none when one was delivered.
std::optional<std::string> deliver_with_tries(const std::function<TryOutcome()>& attempt,
                                              const std::vector<std::chrono::milliseconds>& pauses,
                                              DeliveryLanes& lanes);

}  // namespace talmira
