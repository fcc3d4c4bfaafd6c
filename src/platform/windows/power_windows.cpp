/*
 * Reads the AC line state from Windows; a failed query yields nullopt, not false.
 */
#include <windows.h>

#include "platform/power.h"

namespace talmira::platform {

std::optional<bool> on_battery() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return std::nullopt;
    return on_battery_from_ac_line(status.ACLineStatus);
}

}  // namespace talmira::platform
