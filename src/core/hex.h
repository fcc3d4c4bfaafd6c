#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace talmira {

// Lower-case hexadecimal, high nibble first: the form of content hashes, ids and random names.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace talmira
