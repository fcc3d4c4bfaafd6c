/*
 * Opens a system bus connection and limits its method calls to the given time, converted to
 * microseconds: 1000 ms becomes 1000000.
 */
#include "platform/posix/system_bus.h"

#include <cstdint>

namespace talmira::platform {

SystemBus open_system_bus(std::chrono::milliseconds call_timeout) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    // Owned from here on, so each later return releases it.
    SystemBus owned(bus);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(call_timeout);
    (void)sd_bus_set_method_call_timeout(owned.get(), static_cast<std::uint64_t>(usec.count()));
    return owned;
}

}  // namespace talmira::platform
