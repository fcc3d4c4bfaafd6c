#include "core/ids.h"

#include <array>
#include <cstddef>

#include "platform/random.h"

namespace talmira {

std::expected<std::string, std::string> new_backup_id() {
    std::array<std::byte, 16> b{};
    if (auto r = platform::fill_random(b); !r) return std::unexpected(r.error());
    b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
    b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        const auto v = std::to_integer<unsigned>(b[i]);
        id += kHex[v >> 4];
        id += kHex[v & 0x0F];
    }
    return id;
}

}  // namespace talmira
