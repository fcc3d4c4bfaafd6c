/*
 * Fills 16 bytes at random, overwrites the six bits a UUID fixes and writes the result as dashed
 * hex.
 */
#include "core/ids.h"

#include <array>
#include <cstdint>
#include <span>

#include "base/hex.h"
#include "platform/random.h"

namespace talmira {

std::expected<std::string, std::string> new_backup_id() {
    std::array<std::uint8_t, 16> b{};
    if (auto r = platform::fill_random(std::as_writable_bytes(std::span(b))); !r)
        return std::unexpected(r.error());
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    std::string id = to_hex(b);
    // Each position counts the dashes already inserted, so they must go in ascending order: hex
    // offsets 8, 12, 16 and 20 become 8, 13, 18 and 23.
    for (std::size_t at : {8u, 13u, 18u, 23u}) id.insert(at, 1, '-');
    return id;
}

}  // namespace talmira
