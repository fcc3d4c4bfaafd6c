#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace talmira::platform {

std::expected<void, std::string> fill_random(std::span<std::byte> out);

}  // namespace talmira::platform
