/*
 * Holds a flock() on an open descriptor for as long as the lock object lives. try_lock opens the
 * file and hands the locked descriptor to Held, write_note writes through that same descriptor,
 * and destroying Held empties a noted file and then closes it. read_note opens a descriptor of its
 * own and takes no lock, so it may see a note half replaced.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace talmira::platform {

struct FileLock::Held {
    UniqueFd fd;
    bool noted = false;
    // The note goes before the lock does: nobody reads it as the next holder's.
    ~Held() {
        if (noted) (void)::ftruncate(fd.get(), 0);
    }
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the file lets go of the lock.
FileLock::~FileLock() = default;

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(
    const std::filesystem::path& file) {
    // No O_TRUNC here: the open comes before the lock, so it would wipe the note of whoever holds
    // it.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return std::unexpected(errno_text(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return std::unexpected(errno_text(errno));
    }
    return std::optional<FileLock>(FileLock(std::make_unique<Held>(std::move(fd))));
}

std::expected<void, std::string> FileLock::write_note(std::string_view note) {
    const int fd = held_->fd.get();
    // Set before the file is touched, so that a note which failed part-way is cleared as well.
    held_->noted = true;
    if (::ftruncate(fd, 0) != 0) return std::unexpected(errno_text(errno));
    // A short write goes on where it stopped: with 4 of 10 bytes written, the next call writes 6
    // at offset 4.
    for (std::size_t done = 0; done < note.size();) {
        const ssize_t n =
            ::pwrite(fd, note.data() + done, note.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(errno_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, std::string> FileLock::read_note(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return std::string();
        return std::unexpected(errno_text(errno));
    }
    char buffer[kNoteMax];
    std::size_t got = 0;
    // Stops at the end of the file or at kNoteMax bytes, so a longer note comes back cut.
    while (got < sizeof buffer) {
        const ssize_t n =
            ::pread(fd.get(), buffer + got, sizeof buffer - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return std::string(buffer, got);
}

}  // namespace talmira::platform
