/*
 * Turns bytes into lower-case hex text, and hex text of exactly one digest's length back into
 * bytes, by table lookup in both directions.
 */
#include "base/hex.h"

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

std::optional<Digest> digest_from_hex(std::string_view hex) {
    if (hex.size() != 2 * Digest{}.size()) return std::nullopt;
    // Each character's value, or 16 for one that is not a lower-case hex digit.
    static constexpr auto kValues = [] {
        std::array<std::uint8_t, 256> v{};
        v.fill(16);
        for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<std::uint8_t>(c);
        for (int c = 0; c < 6; ++c) v['a' + c] = static_cast<std::uint8_t>(10 + c);
        return v;
    }();
    Digest out{};
    unsigned bad = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The cast keeps a byte of 0x80 or more from becoming a negative index.
        const unsigned high = kValues[static_cast<unsigned char>(hex[2 * i])];
        const unsigned low = kValues[static_cast<unsigned char>(hex[2 * i + 1])];
        // Digit values stay below 16, so this bit comes only from a bad character; it is judged
        // once after the loop.
        bad |= (high | low) & 16;
        // "a7" gives 10 and 7, hence 10 << 4 | 7 = 167.
        out[i] = static_cast<std::uint8_t>((high & 15) << 4 | (low & 15));
    }
    if (bad) return std::nullopt;
    return out;
}

}  // namespace talmira
