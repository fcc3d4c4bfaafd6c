#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talmira {

// Lower-case hexadecimal, high nibble first: the form of content hashes, ids and random names.
std::string to_hex(std::span<const std::uint8_t> bytes);

// A content fingerprint in memory: the 32 bytes of BLAKE3.
using Digest = std::array<std::uint8_t, 32>;

// The digest spelled by exactly 64 lower-case hex digits (the form to_hex writes); none for
// any other text.
std::optional<Digest> digest_from_hex(std::string_view hex);

}  // namespace talmira
