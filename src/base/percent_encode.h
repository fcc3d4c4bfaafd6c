#pragma once
// Percent-encoding of a value put into a URL: a ping's message, the version in the update
// endpoint.
#include <string>
#include <string_view>

namespace talmira {

// Every byte but the URL-unreserved ones (A-Z a-z 0-9 - . _ ~) as "%XX" with upper-case hex,
// so the value means the same in a path and in a query, where '+' would read as a space.
std::string percent_encode(std::string_view text);

}  // namespace talmira
