#include "platform/posix/system_bus.h"
#include "platform/power.h"

namespace talmira::platform {
namespace {

// Long enough for the bus to start UPower on its first call after boot.
constexpr std::chrono::seconds kUpowerTimeout{5};

}  // namespace

std::optional<bool> on_battery() {
    const SystemBus bus = open_system_bus(kUpowerTimeout);
    if (!bus) return std::nullopt;
    BusError error;
    int value = 0;
    if (sd_bus_get_property_trivial(bus.get(), "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                    "org.freedesktop.UPower", "OnBattery", error.get(), 'b',
                                    &value) < 0)
        return std::nullopt;
    return value != 0;
}

}  // namespace talmira::platform
