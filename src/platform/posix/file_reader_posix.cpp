#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_reader.h"
#include "platform/posix/unique_fd.h"

namespace talmira::platform {

struct FileReader::Native {
    UniqueFd fd;
};

namespace {

FileError error_from(int error) {
    return FileError{std::system_category().message(error), error == ENOENT || error == ENOTDIR};
}

}  // namespace

std::expected<FileReader, FileError> FileReader::open(const std::filesystem::path& path) {
    // No O_NONBLOCK: for a regular file it would only turn a lease break into a failed open.
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(error_from(errno));
    return FileReader(std::make_unique<Native>(Native{std::move(fd)}));
}

std::expected<std::size_t, FileError> FileReader::read(std::span<std::byte> buffer) {
    const ssize_t n = ::read(native_->fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(error_from(errno));
    return static_cast<std::size_t>(n);
}

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

}  // namespace talmira::platform
