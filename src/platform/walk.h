#pragma once
// The raw folder walk: every regular file under a folder, depth first, each directory before
// its contents, entries in the order the system lists them (nothing sorted), no depth limit.
//
// - The starting folder is entered even when it is a symbolic link or a junction; below it no
//   link is followed or taken as a file (POSIX: symbolic links; Windows: reparse points whose
//   tag is a name surrogate). POSIX takes only regular files (no FIFO, socket or device).
// - Size and last-write time come from the listing (Windows) or from a status call that does
//   not follow links (POSIX); no file is opened.
// - Errors are skipped silently: a folder that cannot be listed contributes nothing, an entry
//   whose details cannot be had is passed over. A root that cannot be listed gives no files.
//   A directory below the root that is there but cannot be listed (no right to read it, an
//   I/O error) is told to `on_unlisted_dir`, so that its files are not taken for vanished;
//   one that vanished or stopped being a directory during the walk is not.
// - A directory `enter_dir` declines (asked before it is opened) is passed over unopened: none
//   of its files is given, and it is never told unlisted.
// - Linux: the kernel's pseudo file systems (procfs, sysfs, devtmpfs, devpts, cgroup, debugfs
//   and the like) hold no one's backup: a directory on one, the root too, is passed over
//   without a word. Memory file systems (tmpfs, ramfs), overlays and FUSE are walked.
// - `listers` above 1 has that many threads list folders ahead of the walk (walk_ahead.h),
//   so that the waits on the storage overlap: on a network share every listing is a round
//   trip. The files, their order and everything told are those of the walk on one thread (of
//   an unchanging tree), and every callback is called on the calling thread; only
//   `enter_dir` may be asked about a folder well before the walk comes to it. 1 walks on the
//   calling thread alone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/file_id.h"
#include "platform/filetime.h"

namespace talmira::platform {

struct WalkedFile {
    // The folder the file is in (`root` joined with the names below it) and the file's name:
    // the full path is made only where it is needed, not for each of a million files.
    const std::filesystem::path& directory;
    std::basic_string_view<std::filesystem::path::value_type> name;
    // The same number for the files of one stay in one folder, a new one whenever the walk
    // enters or leaves a folder: what the caller works out per folder it can keep until then.
    std::uint64_t directory_visit = 0;
    std::uint64_t size = 0;
    FileTime mtime;
    std::optional<FileId> id;  // the identity, when the listing gave it (POSIX and Windows)

    std::filesystem::path full_path() const { return directory / name; }
};

using UnlistedDirSink = std::function<void(const std::filesystem::path& full_path)>;
// Asked before each entry; true ends the walk there, its listing incomplete.
using WalkStop = std::function<bool()>;
// Asked with the full path of each directory below the root before it is opened; false
// passes it over.
using EnterDir = std::function<bool(const std::filesystem::path& full_path)>;

// A few: listings are waits more than work, and the calling thread has the walk's own work.
inline constexpr std::size_t kWalkListers = 4;

void walk_files(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& on_file,
                const UnlistedDirSink& on_unlisted_dir = {}, const WalkStop& stop = {},
                const EnterDir& enter_dir = {}, std::size_t listers = kWalkListers);

}  // namespace talmira::platform
