/*
 * Decides whether work that can wait must hold for mains, and wakes or tells those concerned when
 * that changes. The power source comes from tell or from the probe in look, the setting from
 * allow_on_battery; both are kept under mutex_, and settle_locked folds them into the atomic
 * holding_. When that flips, tell_listeners runs after the lock is released. The list of backups
 * held back is announced the same way.
 */
#include "core/power_gate.h"

#include <algorithm>
#include <utility>

#include "core/settings.h"

namespace talmira {
namespace {

// How often a run that waits for mains looks whether it was stopped.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

bool waits_for_mains(std::optional<bool> on_battery, bool check_on_battery) {
    return on_battery.value_or(false) && !check_on_battery;
}

PowerGate::PowerGate(Probe probe) : probe_(std::move(probe)) {}

bool PowerGate::settle_locked() {
    const bool now = waits_for_mains(on_battery_, allowed_);
    // exchange returns the old value, so the result is true only on a flip: with allowed_ false,
    // the first report of battery turns false into true and returns true, and a repeat returns
    // false.
    return holding_.exchange(now, std::memory_order_relaxed) != now;
}

void PowerGate::tell_listeners() {
    changed_.notify_all();
    // Copied under the lock but called without it, so a listener may itself call methods that lock
    // mutex_. The shared pointers keep a listener alive through its call even if it is
    // unsubscribed meanwhile.
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) (*listener)();
}

void PowerGate::tell(std::optional<bool> on_battery) {
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        told_ = true;
        on_battery_ = on_battery;
        changed = settle_locked();
    }
    if (changed) tell_listeners();
}

void PowerGate::look() {
    {
        const std::lock_guard lock(mutex_);
        if (told_) return;
    }
    // Outside the lock: the system may take its time.
    const std::optional<bool> answer = probe_ ? probe_() : std::nullopt;
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        // The source may have been told while the probe ran; that word wins over the probe's
        // answer.
        if (told_) return;
        on_battery_ = answer;
        changed = settle_locked();
    }
    if (changed) tell_listeners();
}

void PowerGate::allow_on_battery(bool allowed) {
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        allowed_ = allowed;
        changed = settle_locked();
    }
    if (changed) tell_listeners();
}

void PowerGate::read_setting(const Db::Guard& db) {
    if (auto settings = load_settings(db)) allow_on_battery(settings->check_on_battery);
}

std::optional<bool> PowerGate::on_battery() const {
    const std::lock_guard lock(mutex_);
    return on_battery_;
}

bool PowerGate::wait_for_mains(const std::function<bool()>& stop) const {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!holding()) return true;
        if (stop()) return false;
        // The wait releases the lock, but stop runs with it held, so stop must not call a method
        // that locks mutex_. The timeout gets stop asked again when nothing notifies.
        changed_.wait_for(lock, kStopPoll);
    }
}

void PowerGate::held_back(std::vector<std::string> backup_ids) {
    // Sorted so that the same backups in another order compare equal: b, a after a, b tells
    // nobody.
    std::ranges::sort(backup_ids);
    {
        const std::lock_guard lock(mutex_);
        if (held_back_ == backup_ids) return;
        held_back_ = std::move(backup_ids);
    }
    tell_listeners();
}

std::vector<std::string> PowerGate::backups_held_back() const {
    const std::lock_guard lock(mutex_);
    return held_back_;
}

PowerGate::Subscription PowerGate::subscribe(Listener listener) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_listener_++;
    listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return Subscription(this, id);
}

void PowerGate::unsubscribe(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    listeners_.remove_if([id](const auto& entry) { return entry.first == id; });
}

PowerGate::Subscription::Subscription(Subscription&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}

PowerGate::Subscription& PowerGate::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far ends before the other is taken over; the emptied source
        // then unsubscribes nothing when destroyed.
        if (gate_) gate_->unsubscribe(id_);
        gate_ = std::exchange(other.gate_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

PowerGate::Subscription::~Subscription() {
    if (gate_) gate_->unsubscribe(id_);
}

}  // namespace talmira
