#include "platform/file_lock.h"

#include "platform/windows/win32.h"

namespace talmira::platform {

struct FileLock::Held {
    UniqueHandle handle;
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
    return std::optional<FileLock>(FileLock(std::make_unique<Held>(Held{std::move(handle)})));
}

}  // namespace talmira::platform
