/*
 * Keeps a list of entries under one mutex and hands each caller a ticket that shares a flag with
 * its entry. Stop requests set that flag, which the run polls through its ticket without the
 * mutex. Destroying the ticket removes the entry, so the registry must outlive its tickets.
 */
#include "core/check_stops.h"

#include <algorithm>
#include <utility>

namespace talmira {

// Clearing the source's owner keeps its destructor from removing the entry that the new ticket now
// stands for.
CheckStops::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), flag_(std::move(other.flag_)) {}

CheckStops::Ticket::~Ticket() {
    if (owner_ && flag_) owner_->leave(flag_.get());
}

bool CheckStops::Ticket::begin_recording() {
    if (!flag_) return true;
    if (!owner_) return !stop_requested();
    return owner_->begin_recording(*flag_);
}

CheckStops::Ticket CheckStops::enter(std::string backup_id) {
    auto flag = std::make_shared<Ticket::Flag>();
    const std::lock_guard lock(mutex_);
    entries_.push_back({std::move(backup_id), RunKind::check, flag});
    return Ticket(this, std::move(flag));
}

// The first entry that excludes the run decides the answer: with a verification entered, a check
// gets `verification` back, while a second check beside a first is entered too.
std::expected<CheckStops::Ticket, RunKind> CheckStops::try_enter(std::string backup_id,
                                                                 RunKind kind) {
    auto flag = std::make_shared<Ticket::Flag>();
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
        if (entry.backup_id != backup_id) continue;
        // Checks of one backup queue up one after the other; anything else excludes them.
        if (kind != RunKind::check || entry.kind != RunKind::check)
            return std::unexpected(entry.kind);
    }
    entries_.push_back({std::move(backup_id), kind, flag});
    return Ticket(this, std::move(flag));
}

bool CheckStops::request_stop(std::string_view backup_id) {
    const std::lock_guard lock(mutex_);
    bool found = false;
    for (const Entry& entry : entries_) {
        if (entry.backup_id != backup_id || entry.flag->recording) continue;
        entry.flag->stop.store(true, std::memory_order_relaxed);
        found = true;
    }
    // Noted only when some run took the request; a later stop overwrites the time, and leaving
    // does not clear it.
    if (found) stopped_at_.insert_or_assign(std::string(backup_id), Clock::now());
    return found;
}

// Leaves `stopped_at_` alone, so `stopped_since` does not count these stops.
void CheckStops::request_stop_all() {
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
        if (!entry.flag->recording) entry.flag->stop.store(true, std::memory_order_relaxed);
}

bool CheckStops::running(std::string_view backup_id) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_,
                               [&](const Entry& entry) { return entry.backup_id == backup_id; });
}

bool CheckStops::running(std::string_view backup_id, RunKind kind) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_, [&](const Entry& entry) {
        return entry.backup_id == backup_id && entry.kind == kind;
    });
}

bool CheckStops::stopped_since(std::string_view backup_id, Clock::time_point since) const {
    const std::lock_guard lock(mutex_);
    const auto at = stopped_at_.find(backup_id);
    return at != stopped_at_.end() && at->second >= since;
}

// `recording` is a plain bool, so it is read and written only under this mutex.
bool CheckStops::begin_recording(Ticket::Flag& flag) {
    // Under the same lock as request_stop: a request either comes first and wins, or finds
    // the check recording and is refused.
    const std::lock_guard lock(mutex_);
    if (flag.stop.load(std::memory_order_relaxed)) return false;
    flag.recording = true;
    return true;
}

// Matched by flag address, not by backup id, because several checks of one backup may be entered
// and only this one leaves.
void CheckStops::leave(const Ticket::Flag* flag) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.flag.get() == flag; });
}

}  // namespace talmira
