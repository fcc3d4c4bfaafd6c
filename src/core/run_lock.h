#pragma once
// Runs of one backup in different programs on one database (the app and the command-line
// program, or two of those) are kept apart by a lock file per backup in the "locks" folder
// beside the database. Within one program CheckStops and the lane keep runs apart; this
// lock is what another program sees. Runs of different backups take different files, so they
// go on side by side.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace talmira {

inline constexpr std::string_view kRunLocksFolder = "locks";
inline constexpr std::string_view kRunElsewhereMessage =
    "Этот бэкап сейчас проверяет другая программа — Тальмира или talmira-cli";

// The lock file of `backup_id` for the database at `database_file`.
std::filesystem::path run_lock_file(const std::filesystem::path& database_file,
                                    std::string_view backup_id);

// How a run waits for another program's run of its backup.
struct RunLockWait {
    bool wait = true;  // false: answer kRunElsewhereMessage at once
    // Looked at while waiting (every few tens of milliseconds): true gives up, and the answer
    // is none.
    std::function<bool()> give_up = [] { return false; };
    // Told once, when the lock is found held.
    std::function<void()> on_waiting = [] {};
};

// The backup's lock, held until the answer goes; none when the wait was given up. A lock
// that cannot be taken for another reason than its holder (the folder cannot be written)
// answers a lock that holds nothing: a check that runs beside another program's is better
// than one that does not run. An empty `database_file` (a database in memory) takes no lock.
struct HeldRunLock {
    std::optional<platform::FileLock> lock;
};
std::expected<std::optional<HeldRunLock>, std::string> take_run_lock(
    const std::filesystem::path& database_file, std::string_view backup_id, const RunLockWait& how);

}  // namespace talmira
