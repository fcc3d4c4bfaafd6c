#include "platform/replace_file.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/windows/win32.h"

namespace talmira::platform {
namespace {

std::atomic<unsigned> next_temporary{0};

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                              std::string_view bytes) {
    std::filesystem::path temporary = file;
    temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(next_temporary++) + L".tmp";
    const std::wstring temporary_name = win32_path(temporary);
    auto written = [&]() -> std::expected<void, std::string> {
        // Shared for reading and deleting: an exporter or a virus scanner that opens it does
        // not stop the rename.
        HANDLE raw = ::CreateFileW(temporary_name.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE) return std::unexpected(error_text(::GetLastError()));
        UniqueHandle handle(raw);
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(
                std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
            DWORD done = 0;
            if (!::WriteFile(handle.get(), bytes.data(), chunk, &done, nullptr))
                return std::unexpected(error_text(::GetLastError()));
            bytes.remove_prefix(done);
        }
        handle.reset();
        // A reader that has the file open without FILE_SHARE_DELETE (an exporter reading it,
        // a virus scanner) refuses the rename for as long as it reads: a second at most.
        const std::wstring target = win32_path(file);
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExW(temporary_name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
                return {};
            const DWORD error = ::GetLastError();
            if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 40)
                return std::unexpected(error_text(error));
            ::Sleep(25);
        }
    }();
    if (!written) ::DeleteFileW(temporary_name.c_str());
    return written;
}

}  // namespace talmira::platform
