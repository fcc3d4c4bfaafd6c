#pragma once
// Setting a file's modification time in tests, the way each OS stores it: nanoseconds since
// 1970 on POSIX, 100 ns ticks since 1601 on Windows.
#include <cstdint>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace talmira::testing {

// False when the time could not be set.
inline bool set_file_mtime(const std::filesystem::path& file, std::int64_t seconds,
                           long nanos = 0) {
#if defined(_WIN32)
    const HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;
    const auto ticks =
        static_cast<std::uint64_t>(kUnixEpochTicks + seconds * 10'000'000 + nanos / 100);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = ::SetFileTime(handle, nullptr, &time, &time) != 0;
    ::CloseHandle(handle);
    return set;
#else
    const timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                               {static_cast<time_t>(seconds), nanos}};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
#endif
}

}  // namespace talmira::testing
