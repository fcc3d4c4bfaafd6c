#pragma once
// The identity of a file on its volume, to recognise one file under any name or link.
// POSIX: st_dev and st_ino. Windows: volume serial number and file index.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace talmira::platform {

struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file at `path` (links followed), or none when it cannot be had (for
// example the file does not exist). On POSIX the file is not opened, so no lock that this
// process holds on it is touched.
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace talmira::platform
