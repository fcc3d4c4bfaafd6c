#pragma once
// Good copies of damaged files, found in the stored fingerprints: a file of any backup, or of
// the same backup under another path, whose content was last read as the damaged file's last
// good content. Nothing is read from a disk here. Every call is made with the `Db` lock held;
// errors are the engine's message.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/records.h"

namespace talmira {

// A file that held the wanted content when it was last read.
struct GoodCopy {
    std::string backup_id;
    std::string backup_name;
    std::string backup_path;  // the folder of that backup, as stored
    std::string rel_path;
    friend bool operator==(const GoodCopy&, const GoodCopy&) = default;
};

// A file of a backup found changed behind its date: its last good row, and the copies that
// hold that content, best first (most recently read).
struct DamagedFile {
    std::string rel_path;
    std::string hash;   // the last good content
    std::string mtime;  // the last good last-write time, as stored
    std::int64_t size = 0;
    std::vector<GoodCopy> copies = {};
};

// How many candidates a damaged file keeps: enough to go on when a copy too has changed
// since it was last read.
inline constexpr int kCopiesPerFile = 8;

// The backup's files that are there and marked changed behind their date, in path order, with
// their copies; only those of `only` when it is not empty.
std::expected<std::vector<DamagedFile>, std::string> find_damaged_files(
    const Db::Guard& db, std::string_view backup_id, std::span<const std::string> only = {});

// How many of `changed` (files of the backup that a check has just found changed) have a good
// copy that is not itself among them.
std::expected<std::int64_t, std::string> count_restorable(const Db::Guard& db,
                                                          std::string_view backup_id,
                                                          std::span<const std::string> changed);

// Where a file a check named as changed stands now.
struct RepairState {
    enum class Kind { copy, none, settled } kind = Kind::none;
    GoodCopy copy = {};  // the best one, for `copy`
};

// The state of each of `paths` of the backup, in their order: settled once the file is no
// longer marked (restored, accepted, read good again, or gone).
std::expected<std::vector<RepairState>, std::string> repair_states(
    const Db::Guard& db, std::string_view backup_id, std::span<const std::string> paths);

}  // namespace talmira
