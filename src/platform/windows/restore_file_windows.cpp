#include "platform/restore_file.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/random.h"
#include "platform/windows/win32.h"

namespace talmira::platform {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

WriteFailure kind_of(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
            return WriteFailure::no_access;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded:
        case ERROR_FILE_TOO_LARGE:
            return WriteFailure::no_space;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return WriteFailure::in_use;
        default:
            return WriteFailure::other;
    }
}

std::unexpected<WriteError> failed(DWORD error) {
    return std::unexpected(WriteError{error_text(error), kind_of(error)});
}

std::unexpected<WriteError> failed_now() {
    return failed(::GetLastError());
}

// What a replacement takes over from the file it replaces. Read-only is given only once the
// content is written, since a read-only file cannot be opened for writing; the archive bit is
// left as a new file has it, so that backup software takes the new content.
constexpr DWORD kCarriedAtCreation =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// What SetFileAttributesW accepts; the rest (compressed, sparse, reparse point...) it does not set.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;

// Nothing for a path that is not there (or cannot be asked about).
std::optional<DWORD> attributes_of(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
}

bool set_attributes(const std::wstring& path, DWORD attributes) {
    attributes &= kSettable;
    return ::SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// The inverse of from_filetime_ticks, to the 100 ns FILETIME holds (finer nanoseconds are
// dropped). Nothing for a time it cannot hold: before 1601, past the signed range the system
// accepts, or 1601-01-01 itself, which SetFileTime takes as "leave this time as it is".
std::optional<FILETIME> to_filetime(FileTime time) {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kMaxSeconds =
        (std::numeric_limits<std::int64_t>::max() - kTicksPerSecond) / kTicksPerSecond -
        kSecondsFrom1601To1970;
    if (time.nanos < 0 || time.nanos > 999'999'999) return std::nullopt;
    if (time.seconds < -kSecondsFrom1601To1970 || time.seconds > kMaxSeconds) return std::nullopt;
    const std::int64_t ticks =
        (time.seconds + kSecondsFrom1601To1970) * kTicksPerSecond + time.nanos / 100;
    if (ticks == 0) return std::nullopt;
    const auto bits = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

std::expected<void, WriteError> set_last_write(HANDLE handle, FileTime mtime) {
    const std::optional<FILETIME> time = to_filetime(mtime);
    if (!time) return failed(ERROR_INVALID_PARAMETER);
    if (!::SetFileTime(handle, nullptr, nullptr, &*time)) return failed_now();
    return {};
}

std::expected<void, WriteError> write_all(HANDLE handle, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
        DWORD done = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &done, nullptr)) return failed_now();
        if (done == 0) return failed(ERROR_WRITE_FAULT);
        bytes = bytes.subspan(done);
    }
    return {};
}

// MoveFileExW says "access denied" both for a target that another program holds open without
// FILE_SHARE_DELETE and for one this user may not remove: opening the target for deleting, as
// the move did, tells the two apart.
WriteError replace_error(DWORD error, const std::wstring& target) {
    if (error != ERROR_ACCESS_DENIED) return WriteError{error_text(error), kind_of(error)};
    const std::optional<DWORD> attributes = attributes_of(target);
    // No target, or a folder in its place: the refusal is the folder's, not another program's.
    if (!attributes || (*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return WriteError{error_text(error), WriteFailure::no_access};
    const HANDLE probe = ::CreateFileW(
        target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        // Deletable, yet not replaced: it is open, though shared for deleting, where open
        // files cannot be replaced (Wine, older Windows), or its holder let go meanwhile.
        return WriteError{error_text(ERROR_SHARING_VIOLATION), WriteFailure::in_use};
    }
    const DWORD probed = ::GetLastError();
    if (probed == ERROR_ACCESS_DENIED)
        return WriteError{error_text(error), WriteFailure::no_access};
    return WriteError{error_text(ERROR_SHARING_VIOLATION), WriteFailure::in_use};
}

// The folder and those above it, as create_directories makes them, with the system's own
// error codes.
DWORD make_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return ERROR_SUCCESS;
    const std::wstring name = win32_path(folder);
    if (const auto attributes = attributes_of(name))
        return (*attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (const DWORD error = make_folders(folder.parent_path())) return error;
    if (::CreateDirectoryW(name.c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    const auto attributes = attributes_of(name);
    // Made by another program meanwhile.
    if (error == ERROR_ALREADY_EXISTS && attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_SUCCESS;
    return error;
}

// Errors after which a copy would fail just as the second name did, or must not be tried.
bool copy_cannot_help(DWORD error) {
    switch (error) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded:
        case ERROR_WRITE_PROTECT:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_replacement_name(std::wstring_view name) {
    if (name.size() != kReplacementPrefix.size() + 16 + kReplacementSuffix.size()) return false;
    const auto same = [](std::wstring_view wide, std::string_view ascii) {
        return std::equal(wide.begin(), wide.end(), ascii.begin(), ascii.end(),
                          [](wchar_t w, char c) { return w == static_cast<wchar_t>(c); });
    };
    if (!same(name.substr(0, kReplacementPrefix.size()), kReplacementPrefix) ||
        !same(name.substr(name.size() - kReplacementSuffix.size()), kReplacementSuffix))
        return false;
    for (wchar_t c : name.substr(kReplacementPrefix.size(), 16))
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

struct ReplacementFile::Native {
    UniqueHandle handle;
    std::filesystem::path path;
    std::wstring name;    // `path` as handed to Win32
    DWORD read_only = 0;  // FILE_ATTRIBUTE_READONLY when the target has it
    bool placed = false;
    ~Native() {
        handle.reset();
        if (placed) return;
        if (read_only) ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(name.c_str());
    }
};

ReplacementFile::ReplacementFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ReplacementFile::~ReplacementFile() = default;
ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;

const std::filesystem::path& ReplacementFile::path() const {
    return native_->path;
}

std::expected<ReplacementFile, WriteError> ReplacementFile::create_beside(
    const std::filesystem::path& target) {
    std::byte random[8];
    if (auto r = fill_random(random); !r) return std::unexpected(WriteError{r.error()});
    std::wstring name(kReplacementPrefix.begin(), kReplacementPrefix.end());
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (std::byte b : random) {
        name += kDigits[std::to_integer<unsigned>(b) >> 4];
        name += kDigits[std::to_integer<unsigned>(b) & 0xF];
    }
    name.append(kReplacementSuffix.begin(), kReplacementSuffix.end());
    auto native = std::make_unique<Native>();
    native->path = target.parent_path() / name;
    native->name = win32_path(native->path);
    const DWORD carried = attributes_of(win32_path(target)).value_or(0);
    native->read_only = carried & FILE_ATTRIBUTE_READONLY;
    const DWORD created = carried & kCarriedAtCreation;
    // Shared for reading and deleting, as the file it replaces is expected to be: a virus
    // scanner that looks at it does not stop the move.
    const HANDLE raw =
        ::CreateFileW(native->name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, created ? created : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        native->placed = true;  // nothing of ours to remove
        return failed(error);
    }
    native->handle.reset(raw);
    return ReplacementFile(std::move(native));
}

std::expected<void, WriteError> ReplacementFile::write(std::span<const std::byte> bytes) {
    if (!native_->handle) return failed(ERROR_INVALID_HANDLE);
    return write_all(native_->handle.get(), bytes);
}

std::expected<void, WriteError> ReplacementFile::finish(FileTime mtime) {
    const HANDLE handle = native_->handle.get();
    if (!handle) return failed(ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(handle)) return failed_now();
    // After the flush: a share that writes its cached data late would otherwise stamp the
    // time of that write over the one given here.
    if (auto r = set_last_write(handle, mtime); !r) return r;
    if (!::CloseHandle(native_->handle.release())) return failed_now();
    if (native_->read_only &&
        !set_attributes(native_->name,
                        attributes_of(native_->name).value_or(0) | FILE_ATTRIBUTE_READONLY))
        return failed_now();
    return {};
}

std::expected<void, WriteError> ReplacementFile::put_in_place(const std::filesystem::path& target) {
    const std::wstring to = win32_path(target);
    // Write-through: the call returns once the move is on the disk, and with it, the file
    // system's journal being in order, the content and the time written before it.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!::MoveFileExW(native_->name.c_str(), to.c_str(), kFlags)) {
        DWORD error = ::GetLastError();
        // A read-only target is replaced all the same, as rename replaces a file whatever its
        // permissions; the replacement carries the attribute on.
        const std::optional<DWORD> attributes = attributes_of(to);
        const bool read_only = attributes && (*attributes & FILE_ATTRIBUTE_READONLY) &&
                               !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (error != ERROR_ACCESS_DENIED || !read_only ||
            !set_attributes(to, *attributes & ~FILE_ATTRIBUTE_READONLY))
            return std::unexpected(replace_error(error, to));
        if (!::MoveFileExW(native_->name.c_str(), to.c_str(), kFlags)) {
            error = ::GetLastError();
            (void)set_attributes(to, *attributes);
            return std::unexpected(replace_error(error, to));
        }
    }
    native_->placed = true;
    return {};
}

std::expected<void, WriteError> keep_aside(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    if (const DWORD error = make_folders(to.parent_path())) return failed(error);
    const std::wstring source = win32_path(from);
    const std::wstring copy = win32_path(to);
    // No folder flush as on POSIX: the file system's journal keeps its changes in order, so
    // the write-through move that follows makes the new name last as well.
    if (::CreateHardLinkW(copy.c_str(), source.c_str(), nullptr)) return {};
    if (const DWORD error = ::GetLastError(); copy_cannot_help(error)) return failed(error);
    // No second names here (FAT, exFAT, some shares, a file at its link limit): a copy, which
    // CopyFileW makes with the file's attributes and streams, flushed, with the same time.
    WIN32_FILE_ATTRIBUTE_DATA original{};
    if (!::GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &original))
        return failed_now();
    if (!::CopyFileW(source.c_str(), copy.c_str(), TRUE)) {
        const DWORD error = ::GetLastError();
        // A file already there is someone else's; anything else there now is a partial copy.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            (void)set_attributes(copy, 0);
            ::DeleteFileW(copy.c_str());
        }
        return failed(error);
    }
    const DWORD read_only = original.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    const auto flushed = [&]() -> std::expected<void, WriteError> {
        // A read-only file cannot be opened for the flush: the attribute waits until after it.
        if (read_only &&
            !set_attributes(copy, original.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY))
            return failed_now();
        const HANDLE raw =
            ::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) return failed_now();
        UniqueHandle handle(raw);
        if (!::FlushFileBuffers(handle.get())) return failed_now();
        if (!::SetFileTime(handle.get(), nullptr, nullptr, &original.ftLastWriteTime))
            return failed_now();
        if (!::CloseHandle(handle.release())) return failed_now();
        if (read_only && !set_attributes(copy, original.dwFileAttributes)) return failed_now();
        return {};
    }();
    if (!flushed) {
        (void)set_attributes(copy, 0);
        ::DeleteFileW(copy.c_str());
    }
    return flushed;
}

}  // namespace talmira::platform
