/*
 * Runs posted jobs on one thread per lane and retries failed deliveries with pauses between. post
 * queues a job and starts serve on the lane's thread when the lane is not busy; serve works
 * through the queue until it is empty or the lanes close. mutex_ guards the map, the queues and
 * closing_, while the jobs themselves run outside it. deliver_with_tries pauses through rest, so
 * closing the lanes cuts its wait short.
 */
#include "core/delivery_lanes.h"

#include <algorithm>

namespace talmira {
namespace {

constexpr int kTries = 3;

}  // namespace

DeliveryLanes::DeliveryLanes(std::size_t most_waiting) : most_waiting_(most_waiting) {}

DeliveryLanes::~DeliveryLanes() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // No lane starts a thread once closing, and the map keeps its shape: the threads there
    // are all there is to join.
    for (auto& [name, lane] : lanes_)
        if (lane.thread.joinable()) lane.thread.join();
}

void DeliveryLanes::post(const std::string& name, Job job) {
    const std::lock_guard lock(mutex_);
    if (closing_) return;
    Lane& lane = lanes_[name];
    lane.queue.push_back(std::move(job));
    // While the lane is busy the front is the job being run, which serve pops itself, so the
    // oldest job still waiting is the second.
    if (lane.queue.size() > most_waiting_)
        lane.queue.erase(lane.queue.begin() + (lane.busy ? 1 : 0));
    if (lane.busy) return;
    // A lane's thread ends once its queue is empty, and says so under the lock first.
    if (lane.thread.joinable()) lane.thread.join();
    // Set here under the lock, not by the new thread, so that another post starts no second thread
    // and wait_until_idle sees the work at once.
    lane.busy = true;
    lane.thread = std::thread([this, name] { serve(name); });
}

void DeliveryLanes::serve(const std::string& name) {
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(mutex_);
            Lane& lane = lanes_.at(name);
            if (closing_ || lane.queue.empty()) {
                lane.busy = false;
                changed_.notify_all();
                return;
            }
            job = lane.queue.front();
        }
        try {
            job();
        } catch (...) {
            // A job's fault is its own: the lane goes on with the next.
        }
        const std::lock_guard lock(mutex_);
        Lane& lane = lanes_.at(name);
        if (!lane.queue.empty()) lane.queue.pop_front();
        changed_.notify_all();
    }
}

bool DeliveryLanes::closing() {
    const std::lock_guard lock(mutex_);
    return closing_;
}

bool DeliveryLanes::rest(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // The predicate filters wakeups: a job that ends also signals changed_, and that must not cut
    // the pause short.
    return !changed_.wait_for(lock, pause, [&] { return closing_; });
}

bool DeliveryLanes::wait_until_idle(std::chrono::milliseconds limit,
                                    const std::function<bool()>& give_up) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    const auto idle = [&] {
        return std::ranges::none_of(lanes_, [](const auto& lane) { return lane.second.busy; });
    };
    while (!idle()) {
        // Called with mutex_ held, so give_up must not call back into these lanes.
        if (give_up && give_up()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                    deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

std::optional<std::string> deliver_with_tries(const std::function<TryOutcome()>& attempt,
                                              const std::vector<std::chrono::milliseconds>& pauses,
                                              DeliveryLanes& lanes) {
    for (int tries = 1;; ++tries) {
        TryOutcome outcome = attempt();
        if (!outcome.failure) return std::nullopt;
        if (!outcome.try_again || tries >= kTries) return outcome.failure;
        // With pauses of 1 s and 5 s the first failure rests 1 s and the second 5 s; with 1 s
        // alone both rest 1 s. The third failure returns above without a rest.
        const auto pause = pauses.empty()
                               ? std::chrono::milliseconds(0)
                               : pauses[std::min<std::size_t>(static_cast<std::size_t>(tries - 1),
                                                              pauses.size() - 1)];
        if (!lanes.rest(pause)) return outcome.failure;
    }
}

}  // namespace talmira
