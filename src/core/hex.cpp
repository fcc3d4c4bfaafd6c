/*
 * Turns bytes into text, two digits per byte, so 0xAF becomes "af" and an empty span an empty
 * string.
 */
#include "core/hex.h"

#include <string_view>

namespace talmira {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

}  // namespace talmira
