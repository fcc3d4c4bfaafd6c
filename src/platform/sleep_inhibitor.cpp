#include "platform/sleep_inhibitor.h"

#include <utility>

// What every system's inhibitor does alike: it is let go with its object, and moves.
namespace talmira::platform {

SleepInhibitor::~SleepInhibitor() {
    release();
}

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

}  // namespace talmira::platform
