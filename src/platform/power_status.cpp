/*
 * Maps two Windows power codes to battery or mains, and unlisted values to none; 0 means battery
 * in the first function but mains in the second.
 */
#include "platform/power.h"

namespace talmira::platform {

std::optional<bool> on_battery_from_ac_line(std::uint8_t ac_line_status) {
    switch (ac_line_status) {
        case 0:
            return true;
        case 1:
            return false;
        default:
            return std::nullopt;
    }
}

std::optional<bool> on_battery_from_power_source(std::uint32_t source) {
    switch (source) {
        case 0:
            return false;
        case 1:
        case 2:
            return true;
        default:
            return std::nullopt;
    }
}

}  // namespace talmira::platform
