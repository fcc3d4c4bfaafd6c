#pragma once
// The inventory of a backup folder: its regular files at the moment of a check, in walk
// order, each with the path relative to the folder, its size and its last-write time.
// Nothing here fails: whatever cannot be read during the walk is left out. No database is
// touched; a check calls this while it holds the Db lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_id.h"

namespace talmira {

struct FileEntry {
    std::string rel_path;                // UTF-8, "/" between components, relative to the folder
    std::filesystem::path full_path;     // the folder path as stored, joined with the names
    std::string mtime;                   // last-write time, RFC 3339 UTC ("+00:00")
    std::uint64_t size = 0;
};

// Every regular file under `folder_path` (the stored `path` text, UTF-8), found without
// following links below the folder. Files whose identity is in `excluded` are left out: the
// caller passes the application's own database files, because on POSIX hashing them (open
// and close) would drop the locks SQLite holds on them.
std::vector<FileEntry> take_inventory(std::string_view folder_path,
                                      std::span<const platform::FileId> excluded = {});

// The greatest `mtime` text, which is also the latest instant; none for an empty inventory.
std::optional<std::string> newest_mtime(const std::vector<FileEntry>& inventory);

// The `rel_path` of `full_path` under `folder`: the folder's components removed from the
// front (so separators doubled, trailing or written "/" instead of "\" make no difference),
// each remaining name as UTF-8 with invalid units replaced by U+FFFD, "\" turned into "/",
// joined with "/". None when `full_path` is not strictly below `folder`.
std::optional<std::string> make_rel_path(const std::filesystem::path& folder,
                                         const std::filesystem::path& full_path);

}  // namespace talmira
