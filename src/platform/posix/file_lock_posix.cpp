#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace talmira::platform {

struct FileLock::Held {
    UniqueFd fd;
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the file lets go of the lock.
FileLock::~FileLock() = default;

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(
    const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return std::unexpected(errno_text(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return std::unexpected(errno_text(errno));
    }
    return std::optional<FileLock>(FileLock(std::make_unique<Held>(Held{std::move(fd)})));
}

}  // namespace talmira::platform
