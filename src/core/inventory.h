#pragma once
// The inventory of a backup folder: its regular files at the moment of a check, in walk
// order, each with the path relative to the folder, its size and its last-write time.
// Nothing here fails: whatever cannot be read during the walk is left out. No database is
// touched.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/exclusion.h"
#include "core/text_arena.h"
#include "platform/file_id.h"
#include "platform/walk.h"

namespace talmira {

// What only a name that needed escaping has.
struct EscapedName {
    // The lossy key that earlier versions stored for it, which another file may share.
    std::string_view legacy_rel_path;
    // The native units of the names below the folder, as bytes (for any other name the key
    // spells them).
    std::string_view native_units;
};

// A million of these make a large backup's inventory: what the walk saw is kept in 64 bytes.
struct FileEntry {
    // The texts are views into the inventory's own arena.
    std::string_view rel_path = {};  // the file's key in the folder: see make_rel_path
    const EscapedName* escaped = nullptr;
    // What the walk saw there; all zero where the system does not tell (no file has that
    // identity: inode 0 and file index 0 are no file's).
    platform::FileId identity = {};
    Instant mtime = {};  // last-write time
    std::uint64_t size = 0;

    std::optional<platform::FileId> id() const {
        if (identity == platform::FileId{}) return std::nullopt;
        return identity;
    }

    // The legacy key of an escaped name; empty for any other (a key is never empty).
    std::string_view legacy_rel_path() const {
        return escaped ? escaped->legacy_rel_path : std::string_view();
    }
    // The names below the folder, as the system has them.
    std::filesystem::path native_relative() const;
    // The last-write time as stored: RFC 3339 UTC ("+00:00").
    std::string mtime_text() const { return format_rfc3339(mtime); }
};

// Not copyable: its entries' texts live in `texts`.
struct Inventory {
    std::vector<FileEntry> files;  // in walk order
    // Folders below the root that are there but could not be listed, as `rel_path`s: the
    // files recorded under them are unread this time, not vanished.
    std::vector<std::string> unlisted_dirs;
    // What the patterns left out: each regular file, and each folder as one, since a folder
    // they leave out is not entered and what it holds stays unknown. Files kept out by their
    // identity do not count. With no file taken, a count above zero tells a folder whose
    // files were all left out from an empty one.
    std::size_t left_out = 0;
    // Temporary files a heal was killed before it could put in place (restore_file.h): never
    // the backup's, so not taken; whoever walked may remove them.
    std::vector<std::filesystem::path> leftover_replacements;
    TextArena texts;
    std::deque<EscapedName> escaped_names;
};

// Every regular file under `folder_path` (the stored `path` text, UTF-8), found without
// following links below the folder. Files whose identity is in `excluded` are left out: the
// caller passes the application's own database files, because on POSIX hashing them (open
// and close) would drop the locks SQLite holds on them.
// `on_found`, when given, is told the number of files taken so far and their total size
// after each one; `stop`, when given and true, ends the walk before the next entry (the
// inventory is then incomplete, for a caller that throws it away).
using InventoryProgress = std::function<void(std::size_t files, std::uint64_t bytes)>;
// How the folder is walked: `expected_files` (the last check's count) sizes the list at once,
// so that a million entries are not copied as it grows; `listers` threads list folders ahead
// of the walk (walk.h; 1: the calling thread alone), with the same inventory.
struct WalkOptions {
    std::size_t expected_files = 0;
    std::size_t listers = platform::kWalkListers;
};
// Files that `leave_out` names are not taken, and folders it names are not entered (nor told
// unlisted). Neither is the folder where heals keep damaged files (kDamagedFolder, at the
// top), nor a heal's temporary file: both are Тальмира's, not the backup's, and not counted.
Inventory take_inventory(std::string_view folder_path,
                         std::span<const platform::FileId> excluded = {},
                         const InventoryProgress& on_found = {},
                         const std::function<bool()>& stop = {}, const ExcludeRules& leave_out = {},
                         const WalkOptions& options = {});

// The latest `mtime`, as text; none for an empty inventory. With `not_after`, only times up
// to that one count (a file dated in the future by a wrong clock must not stand for the
// newest one).
std::optional<std::string> newest_mtime(const std::vector<FileEntry>& inventory,
                                        std::optional<Instant> not_after = {});

struct RelPath {
    std::string key;
    std::optional<std::string> legacy;  // set only when it differs from `key`
    std::filesystem::path native;       // the names below the folder, unchanged
};

// The `rel_path` of `full_path` under `folder`: the folder's components removed from the
// front (so separators doubled, trailing or written "/" instead of "\" make no difference),
// each remaining name as UTF-8, "\" turned into "/", joined with "/". None when `full_path`
// is not strictly below `folder`.
//
// Names that are valid Unicode (and, on POSIX, hold no backslash) are taken as they are. Any
// other name would have to be changed (invalid units become U+FFFD, a POSIX backslash a
// separator), so two files could share one key: such a path gets that lossy text followed by
// "//" and the hex of its native units. No plain key holds "//" (names are never empty), so
// the key is unique, and it stays the same at every check. The lossy text alone is `legacy`.
std::optional<RelPath> make_rel_path(const std::filesystem::path& folder,
                                     const std::filesystem::path& full_path);

}  // namespace talmira
