#pragma once
#include <expected>
#include <string>

namespace talmira {

// A random UUID version 4 as 36 lower-case characters (8-4-4-4-12), from the operating
// system's cryptographic random source. Fails only when that source does.
std::expected<std::string, std::string> new_backup_id();

}  // namespace talmira
