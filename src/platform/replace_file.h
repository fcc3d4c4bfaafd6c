#pragma once
// A small file that others read while it is rewritten (a metrics file an exporter publishes):
// the new content goes to a file of its own beside it, which is then renamed over it, so a
// reader finds the old content or the new, never a part of either. The temporary name ends in
// ".tmp", so collectors that take "*.prom" never pick it up. The file is readable by others
// (as far as the umask allows): an exporter runs as another user.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talmira::platform {

// Errors are the system's text, without the path.
std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view bytes);

}  // namespace talmira::platform
