#include <algorithm>

#include "platform/file_reader.h"
#include "platform/windows/win32.h"

namespace talmira::platform {

struct FileReader::Native {
    UniqueHandle handle;
};

namespace {

ReadFailure failure_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ReadFailure::gone;
        // The medium or the way to it failed, not the right to read.
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_IO_DEVICE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_SEM_TIMEOUT:
        case ERROR_FILE_CORRUPT:
        case ERROR_DISK_CORRUPT:
        case ERROR_FILE_INVALID:
            return ReadFailure::device;
        default:
            return ReadFailure::refused;
    }
}

FileError error_from(DWORD error) {
    return FileError{error_text(error), failure_of(error)};
}

// Sharing read, write and delete: a backup tool must not stand in the way of the program
// that writes the backup. A program that itself denies sharing makes this open fail.
HANDLE open_shared(const std::wstring& path, DWORD flags) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

}  // namespace

std::expected<FileReader, FileError> FileReader::open_below(const std::filesystem::path& root,
                                                            const std::filesystem::path& relative,
                                                            std::optional<FileId> expected) {
    // The extended-length form once the path is long, so depth is no limit.
    const std::wstring path = win32_path(root / relative);
    // First the entry itself, without following a reparse point, to see what it is.
    const HANDLE raw = open_shared(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(error_from(::GetLastError()));
    UniqueHandle handle(raw);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(raw, FileAttributeTagInfo, &tag, sizeof tag))
        return std::unexpected(error_from(::GetLastError()));
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(FileError{"no longer a regular file", ReadFailure::refused});
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (IsReparseTagNameSurrogate(tag.ReparseTag))
            return std::unexpected(
                FileError{"replaced by a link since the folder was listed", ReadFailure::refused});
        // A placeholder or deduplicated file: its content comes through the file system's
        // filter, so it is opened the ordinary way, and must still be the same file.
        const HANDLE content = open_shared(path, 0);
        if (content == INVALID_HANDLE_VALUE) return std::unexpected(error_from(::GetLastError()));
        handle.reset(content);
    }
    if (expected) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle.get(), &info))
            return std::unexpected(error_from(::GetLastError()));
        const FileId id{info.dwVolumeSerialNumber,
                        join_dwords(info.nFileIndexHigh, info.nFileIndexLow)};
        if (id != *expected)
            return std::unexpected(FileError{"replaced by another file since the folder was listed",
                                             ReadFailure::refused});
    }
    return FileReader(std::make_unique<Native>(Native{std::move(handle)}));
}

std::expected<std::size_t, FileError> FileReader::read(std::span<std::byte> buffer) {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    DWORD got = 0;
    if (!::ReadFile(native_->handle.get(), buffer.data(), wanted, &got, nullptr))
        return std::unexpected(error_from(::GetLastError()));
    return got;
}

std::expected<FileState, FileError> FileReader::state() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(native_->handle.get(), &info))
        return std::unexpected(error_from(::GetLastError()));
    return FileState{join_dwords(info.nFileSizeHigh, info.nFileSizeLow),
                     from_filetime_ticks(join_dwords(info.ftLastWriteTime.dwHighDateTime,
                                                     info.ftLastWriteTime.dwLowDateTime))};
}

FileReader::FileReader(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

}  // namespace talmira::platform
