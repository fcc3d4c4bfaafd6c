#pragma once
// Silent corruption as a disk does it: a byte of a file changed, its modification time given
// back to the last digit the system keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace talmira::testing {

inline std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)
// The file's own 100 ns ticks: std::filesystem keeps only whole seconds with this C runtime.
inline FILETIME written_at(const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

inline bool set_written_at(const std::filesystem::path& file, FILETIME time) {
    HANDLE h =
        ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool set = ::SetFileTime(h, nullptr, nullptr, &time) != 0;
    ::CloseHandle(h);
    return set;
}

inline bool same_time(FILETIME a, FILETIME b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}
#else
inline std::filesystem::file_time_type written_at(const std::filesystem::path& file) {
    return std::filesystem::last_write_time(file);
}

inline bool set_written_at(const std::filesystem::path& file,
                           std::filesystem::file_time_type time) {
    std::error_code error;
    std::filesystem::last_write_time(file, time, error);
    return !error;
}

inline bool same_time(std::filesystem::file_time_type a, std::filesystem::file_time_type b) {
    return a == b;
}
#endif

// Changes a byte of the file and gives it back its modification time.
inline void corrupt_keeping_date(const std::filesystem::path& file) {
    const auto written = written_at(file);
    std::string content = read_all(file);
    ASSERT_FALSE(content.empty());
    content.back() = content.back() == 'y' ? 'z' : 'y';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ASSERT_TRUE(set_written_at(file, written));
    ASSERT_TRUE(same_time(written_at(file), written));
}

}  // namespace talmira::testing
