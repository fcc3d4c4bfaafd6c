#pragma once
// Percent-encoding of a value put into a URL: a ping's message, the version in the update
// endpoint; and the decoding of the parts of an address a user typed encoded.
#include <optional>
#include <string>
#include <string_view>

namespace talmira {

// Every byte but the URL-unreserved ones (A-Z a-z 0-9 - . _ ~) as "%XX" with upper-case hex,
// so the value means the same in a path and in a query, where '+' would read as a space.
std::string percent_encode(std::string_view text);

// The bytes a percent-encoded value stands for: each "%XX" (hex in either case) as its byte,
// every other byte as it is, '+' too (a space only in HTML forms). None when a '%' is not
// followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace talmira
