#include <sys/stat.h>

#include "platform/file_id.h"

namespace talmira::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
    // stat, not open + fstat: closing any descriptor of a file drops this process's POSIX
    // locks on it, and the files asked about here are the live database's.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace talmira::platform
