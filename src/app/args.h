#pragma once
// Reading the named arguments of a native operation. Errors name the key.
#include <expected>
#include <optional>
#include <string>

#include "core/wire.h"

namespace talmira::app {

std::expected<std::string, std::string> required_string(const Json& args, const char* key);
std::expected<std::optional<std::string>, std::string> optional_string(const Json& args,
                                                                       const char* key);
std::expected<bool, std::string> optional_bool(const Json& args, const char* key, bool fallback);

}  // namespace talmira::app
