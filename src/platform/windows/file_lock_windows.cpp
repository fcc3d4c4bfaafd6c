#include "platform/file_lock.h"

#include "platform/windows/win32.h"

namespace talmira::platform {

namespace {

// The lock is on the first byte, and a read that meets a byte another handle locks fails:
// the note begins after it.
constexpr LONGLONG kNoteAt = 1;

bool cut_at(HANDLE handle, LONGLONG size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return ::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

OVERLAPPED at_offset(LONGLONG offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

struct FileLock::Held {
    UniqueHandle handle;
    bool noted = false;
    // The note goes before the lock does: nobody reads it as the next holder's.
    ~Held() {
        if (noted) (void)cut_at(handle.get(), kNoteAt);
    }
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the handle lets go of the lock.
FileLock::~FileLock() = default;

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(
    const std::filesystem::path& file) {
    // Shared for everything: only the byte lock excludes, so a holder never keeps another
    // from opening the file to ask.
    HANDLE raw = ::CreateFileW(win32_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(error_text(::GetLastError()));
    UniqueHandle handle(raw);
    OVERLAPPED at{};
    if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION)
            return std::optional<FileLock>();
        return std::unexpected(error_text(error));
    }
    return std::optional<FileLock>(FileLock(std::make_unique<Held>(std::move(handle))));
}

std::expected<void, std::string> FileLock::write_note(std::string_view note) {
    HANDLE handle = held_->handle.get();
    held_->noted = true;
    if (!cut_at(handle, kNoteAt)) return std::unexpected(error_text(::GetLastError()));
    OVERLAPPED at = at_offset(kNoteAt);
    DWORD written = 0;
    if (!::WriteFile(handle, note.data(), static_cast<DWORD>(note.size()), &written, &at))
        return std::unexpected(error_text(::GetLastError()));
    if (written != note.size()) return std::unexpected(error_text(ERROR_WRITE_FAULT));
    return {};
}

std::expected<std::string, std::string> FileLock::read_note(const std::filesystem::path& file) {
    HANDLE raw = ::CreateFileW(win32_path(file).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::string();
        return std::unexpected(error_text(error));
    }
    UniqueHandle handle(raw);
    char buffer[kNoteMax];
    OVERLAPPED at = at_offset(kNoteAt);
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return std::string();
        return std::unexpected(error_text(error));
    }
    return std::string(buffer, got);
}

}  // namespace talmira::platform
