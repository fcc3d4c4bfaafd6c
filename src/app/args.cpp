/*
 * Looks up one named argument in a JSON value and returns what it holds, its absence or an error
 * text naming the key. The required form is built on the optional one, so a wrong type is reported
 * in the same words by both.
 */
#include "app/args.h"

namespace talmira::app {

std::expected<std::string, std::string> required_string(const Json& args, const char* key) {
    auto value = optional_string(args, key);
    if (!value) return std::unexpected(value.error());
    // An explicit null also ends here, since optional_string treats it as absent; an empty string
    // passes.
    if (!*value) return std::unexpected("missing required key " + std::string(key));
    return std::move(**value);
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& args,
                                                                       const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> optional_bool(const Json& args, const char* key, bool fallback) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return fallback;
    if (!it->is_boolean())
        return std::unexpected("invalid type for `" + std::string(key) + "`: expected a boolean");
    return it->get<bool>();
}

}  // namespace talmira::app
