#pragma once
// Whether the computer runs on its battery. Scheduled checks and full verifications wait for
// mains power (core/power_gate.h), so the answer is asked of the system where Qt is not
// there to follow it: the scheduler's passes, talmira-cli. A system that cannot tell is
// answered with none, which the callers take for mains: a desktop without UPower, a server.
#include <cstdint>
#include <optional>

namespace talmira::platform {

// Linux: UPower's OnBattery on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), none when
// the bus or UPower is not there or does not answer within a few seconds. Windows:
// GetSystemPowerStatus. Any thread; it blocks for as long as the system takes to answer.
std::optional<bool> on_battery();

// Windows' answers, kept free of <windows.h> so they are tested on every system.
// SYSTEM_POWER_STATUS.ACLineStatus: 0 offline (the battery), 1 online, 255 unknown.
std::optional<bool> on_battery_from_ac_line(std::uint8_t ac_line_status);
// The data of GUID_ACDC_POWER_SOURCE's notification: 0 AC, 1 DC (the battery), 2 a
// short-term source (a UPS), which is no mains to read a backup on either.
std::optional<bool> on_battery_from_power_source(std::uint32_t source);

}  // namespace talmira::platform
