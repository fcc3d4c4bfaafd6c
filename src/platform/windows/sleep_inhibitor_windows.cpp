#include <windows.h>

#include "platform/sleep_inhibitor.h"

namespace talmira::platform {

// Only the system's sleep is held off, not the display's: a check needs no screen.
SleepInhibitor::SleepInhibitor(std::string_view) {
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) handle_ = 1;
}

void SleepInhibitor::release() noexcept {
    // ES_CONTINUOUS alone clears what the thread asked for.
    if (handle_ >= 0) (void)::SetThreadExecutionState(ES_CONTINUOUS);
    handle_ = -1;
}

}  // namespace talmira::platform
