#pragma once
// A backup's folder as a terminal gives it, made the full path the app stores: `add` and
// `edit --path` take it the same way.
#include <expected>
#include <string>
#include <string_view>

namespace talmira::cli {

// The full path of the folder `typed` names, as UTF-8, or the line that refuses it. A relative
// path is the working folder's; a "~" that reaches the program was left alone by a shell
// (quoted, or none) and names nothing. The folder must be there: the app takes one that is not
// there now, for a disk plugged in now and then, but here the folder is usually the one in
// front of the user, and its absence is a typing error.
std::expected<std::string, std::string> typed_folder(std::string_view typed);

}  // namespace talmira::cli
