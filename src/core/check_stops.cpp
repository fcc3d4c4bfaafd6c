#include "core/check_stops.h"

#include <algorithm>
#include <utility>

namespace talmira {

CheckStops::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), flag_(std::move(other.flag_)) {}

CheckStops::Ticket::~Ticket() {
    if (owner_ && flag_) owner_->leave(flag_.get());
}

CheckStops::Ticket CheckStops::enter(std::string backup_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const std::lock_guard lock(mutex_);
    entries_.push_back({std::move(backup_id), flag});
    return Ticket(this, std::move(flag));
}

bool CheckStops::request_stop(std::string_view backup_id) {
    const std::lock_guard lock(mutex_);
    bool found = false;
    for (const Entry& entry : entries_) {
        if (entry.backup_id != backup_id) continue;
        entry.flag->store(true, std::memory_order_relaxed);
        found = true;
    }
    return found;
}

bool CheckStops::running(std::string_view backup_id) const {
    const std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_,
                               [&](const Entry& entry) { return entry.backup_id == backup_id; });
}

void CheckStops::leave(const std::atomic<bool>* flag) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.flag.get() == flag; });
}

}  // namespace talmira
