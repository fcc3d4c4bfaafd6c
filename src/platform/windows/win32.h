#pragma once
// What the Windows sources share: owned handles, the path form handed to Win32, and error
// texts. Windows-only; included from windows/*.cpp alone.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace talmira::platform {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
// Holds only valid handles: CreateFileW's INVALID_HANDLE_VALUE is not null and is never owned.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
    void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

inline std::uint64_t join_dwords(DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32) | low;
}

// The path to hand to Win32 calls: as given while it is short, the extended-length form
// (\\?\C:\... or \\?\UNC\server\share\...) once it would pass the MAX_PATH limit.
std::wstring win32_path(const std::filesystem::path& path);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The system's message for a Win32 error code, as UTF-8 without the trailing line break.
std::string error_text(DWORD error);

}  // namespace talmira::platform
