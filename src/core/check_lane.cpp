/*
 * Admits callers one at a time in the order they came. wait_turn() queues a numbered ticket under
 * `mutex_` and returns a Turn once that ticket is in front and the lane is free; a Turn that still
 * holds the lane calls release() when destroyed or assigned over, which wakes the waiters.
 */
#include "core/check_lane.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace talmira {
namespace {

// How often a waiting check looks at its stop request.
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

CheckLane::Turn::Turn(Turn&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)) {}

CheckLane::Turn& CheckLane::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        if (lane_) lane_->release();
        lane_ = std::exchange(other.lane_, nullptr);
    }
    return *this;
}

CheckLane::Turn::~Turn() {
    if (lane_) lane_->release();
}

std::optional<CheckLane::Turn> CheckLane::wait_turn(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    const std::uint64_t me = next_++;
    waiting_.push_back(me);
    for (;;) {
        if (!busy_ && waiting_.front() == me) {
            waiting_.pop_front();
            busy_ = true;
            return Turn(this);
        }
        changed_.wait_for(lock, kPoll);
        // Runs with `mutex_` held, so `give_up` must not call waiting() or drop a Turn of this
        // lane: the mutex is not recursive.
        if (give_up && give_up()) {
            std::erase(waiting_, me);
            // The next in line may be free to go now.
            changed_.notify_all();
            return std::nullopt;
        }
    }
}

std::size_t CheckLane::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

void CheckLane::release() {
    {
        const std::lock_guard lock(mutex_);
        busy_ = false;
    }
    // Wakes all, since only the front ticket may go and notify_one() could pick another.
    changed_.notify_all();
}

}  // namespace talmira
