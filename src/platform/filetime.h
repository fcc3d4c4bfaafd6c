#pragma once
// A file's last-write time as seconds since 1970 and the conversion from the Windows FILETIME
// count. Kept free of <windows.h> so the conversion is compiled and tested on every system.
#include <cstdint>

namespace talmira::platform {

// Whole seconds since 1970-01-01T00:00:00Z (negative before) and a nanosecond part in
// [0, 999'999'999]; the same shape as the core's Instant, which the platform cannot include.
struct FileTime {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// FILETIME ticks (100 ns since 1601-01-01 UTC, as ((high << 32) | low)) to a FileTime. Exact:
// a time before 1970 becomes negative seconds with a non-negative nanosecond part.
FileTime from_filetime_ticks(std::uint64_t ticks);

}  // namespace talmira::platform
