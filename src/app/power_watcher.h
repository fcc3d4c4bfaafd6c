#pragma once
// The power source as the system announces it, told to the core's gate (core/power_gate.h)
// as it changes: a full verification pauses the moment the power goes to battery, and what
// waited for mains runs as soon as it is back, not at the next look. Linux: UPower's
// OnBattery on the system bus, followed by its PropertiesChanged signal and by UPower coming
// and going; no UPower, or no system bus, is mains. Windows: GetSystemPowerStatus at the
// start, then the power-setting notification of GUID_ACDC_POWER_SOURCE to a hidden window.
// GUI thread: the gate is told there.
#include <memory>

#include "core/power_gate.h"

namespace talmira::app {

class PowerWatcher {
  public:
    virtual ~PowerWatcher() = default;
};

// Follows the power source for `gate`, which outlives the watcher. The first answer comes
// through the event loop.
std::unique_ptr<PowerWatcher> watch_power(PowerGate& gate);

}  // namespace talmira::app
