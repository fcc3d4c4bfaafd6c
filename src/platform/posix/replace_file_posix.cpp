/*
 * Replaces a file's content by writing a temporary file beside it and renaming that over the
 * target, so whoever opens the name gets the old content or the new, not a mixture. The temporary
 * shares the target's folder because rename cannot cross file systems. A failure after its
 * creation removes it.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace talmira::platform {
namespace {

std::atomic<unsigned> next_temporary{0};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view bytes) {
    // The process id keeps two programs apart, the counter two threads of one; O_EXCL
    // refuses a leftover of a process that had the same id.
    std::filesystem::path temporary = file;
    // For "a.json" in process 812, the first call makes "a.json.812-0.tmp".
    temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(next_temporary++) + ".tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(errno_text(errno));
    auto written = write_all(fd.get(), bytes);
    // Closed by hand because a delayed write error may show only here, and it must stop the
    // rename.
    if (written && ::close(fd.release()) != 0) written = std::unexpected(errno_text(errno));
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
        written = std::unexpected(errno_text(errno));
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace talmira::platform
