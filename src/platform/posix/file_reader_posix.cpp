#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_reader.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace talmira::platform {

// Reading a backup leaves the page cache as it found it: the pages of a file that was not
// cached before are dropped once it has been read (the user's own work keeps its memory),
// those of a file that was cached are left alone.
struct FileReader::Native {
    UniqueFd fd;
    enum class Cached { unknown, yes, no } cached_before = Cached::unknown;
    ~Native() {
        if (fd && cached_before == Cached::no)
            (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
};

namespace {

ReadFailure failure_of(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ReadFailure::gone;
        // The medium or the way to it failed, not the right to read.
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case EUCLEAN:
        case EREMOTEIO:
        case EBADMSG:
            return ReadFailure::device;
        default:
            return ReadFailure::refused;
    }
}

FileError error_from(int error) {
    return FileError{errno_text(error), failure_of(error)};
}

}  // namespace

std::expected<FileReader, FileError> FileReader::open_below(const std::filesystem::path& root,
                                                            const std::filesystem::path& relative,
                                                            std::optional<FileId> expected) {
    std::vector<std::string> names;
    for (const auto& element : relative)
        if (!element.empty() && element != "/") names.push_back(element.native());
    if (names.empty())
        return std::unexpected(FileError{"not a file below the folder", ReadFailure::refused});

    // The root is followed like the walk follows it; nothing below it is. O_PATH: a folder on
    // the way needs only the right to pass through it, as with a path, not to be listed.
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(error_from(errno));
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(
            ::openat(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(error_from(errno));
        dir = std::move(next);
    }
    // O_NONBLOCK: a FIFO swapped in opens at once instead of waiting for a writer; O_NOCTTY:
    // a terminal never becomes the controlling one. O_NOATIME: reading a backup is not a use
    // of it; the system allows it only to the file's owner, so others open it plainly.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::openat(dir.get(), names.back().c_str(), kFlags | O_NOATIME));
    if (!fd && errno == EPERM) fd = UniqueFd(::openat(dir.get(), names.back().c_str(), kFlags));
    if (!fd) return std::unexpected(error_from(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_from(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(FileError{"no longer a regular file", ReadFailure::refused});
    if (expected && (static_cast<std::uint64_t>(st.st_dev) != expected->volume ||
                     static_cast<std::uint64_t>(st.st_ino) != expected->index))
        return std::unexpected(FileError{"replaced by another file since the folder was listed",
                                         ReadFailure::refused});
    // A regular file: reads may block as reads of files do.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(error_from(errno));
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto native = std::make_unique<Native>();
    native->fd = std::move(fd);
    return FileReader(std::move(native));
}

std::expected<std::size_t, FileError> FileReader::read(std::span<std::byte> buffer) {
    const int fd = native_->fd.get();
    iovec into{buffer.data(), buffer.size()};
    if (native_->cached_before == Native::Cached::unknown) {
        // The first read asks for cached data only: what it gets tells whether the file was
        // in the page cache before. A system that cannot tell leaves the pages alone.
        const ssize_t n = ::preadv2(fd, &into, 1, -1, RWF_NOWAIT);
        if (n >= 0) {
            native_->cached_before = Native::Cached::yes;
            return static_cast<std::size_t>(n);
        }
        native_->cached_before = errno == EAGAIN ? Native::Cached::no : Native::Cached::yes;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(error_from(errno));
    return static_cast<std::size_t>(n);
}

std::expected<FileState, FileError> FileReader::state() const {
    struct stat st {};
    if (::fstat(native_->fd.get(), &st) != 0) return std::unexpected(error_from(errno));
    return FileState{static_cast<std::uint64_t>(st.st_size),
                     FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::int32_t>(st.st_mtim.tv_nsec)}};
}

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

}  // namespace talmira::platform
