#include <algorithm>

#include "platform/file_reader.h"
#include "platform/windows/win32.h"

namespace talmira::platform {

struct FileReader::Native {
    UniqueHandle handle;
};

namespace {

FileError error_from(DWORD error) {
    return FileError{error_text(error),
                     error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND};
}

}  // namespace

std::expected<FileReader, FileError> FileReader::open(const std::filesystem::path& path) {
    // Sharing read, write and delete: a backup tool must not stand in the way of the program
    // that writes the backup. A program that itself denies sharing makes this open fail.
    const HANDLE raw = ::CreateFileW(win32_path(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(error_from(::GetLastError()));
    return FileReader(std::make_unique<Native>(Native{UniqueHandle(raw)}));
}

std::expected<std::size_t, FileError> FileReader::read(std::span<std::byte> buffer) {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    DWORD got = 0;
    if (!::ReadFile(native_->handle.get(), buffer.data(), wanted, &got, nullptr))
        return std::unexpected(error_from(::GetLastError()));
    return got;
}

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

}  // namespace talmira::platform
