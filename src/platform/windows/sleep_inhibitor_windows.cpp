#include <windows.h>

#include <utility>

#include "platform/sleep_inhibitor.h"

namespace talmira::platform {

// Only the system's sleep is held off, not the display's: a check needs no screen.
SleepInhibitor::SleepInhibitor(std::string_view) {
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) handle_ = 1;
}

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

void SleepInhibitor::release() noexcept {
    // ES_CONTINUOUS alone clears what the thread asked for.
    if (handle_ >= 0) (void)::SetThreadExecutionState(ES_CONTINUOUS);
    handle_ = -1;
}

}  // namespace talmira::platform
