#pragma once
// Runs of one backup in different programs on one database (the app and the command-line
// program, or two of those) are kept apart by a lock file per backup in the "locks" folder
// beside the database. Within one program the check runner keeps runs apart; this
// lock is what another program sees. Runs of different backups take different files, so they
// go on side by side. The holder writes the kind of its run into the file, so that another
// program can tell a full verification running there from one left unfinished.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/check_stops.h"
#include "core/reason.h"
#include "platform/file_lock.h"

namespace talmira {

inline constexpr std::string_view kRunLocksFolder = "locks";
inline constexpr std::string_view kRunElsewhereMessage =
    "Этот бэкап сейчас проверяет другая программа — Тальмира или talmira-cli";

// The lock file of `backup_id` for the database at `database_file`.
std::filesystem::path run_lock_file(const std::filesystem::path& database_file,
                                    std::string_view backup_id);

// The backup's lock, held until it is let go, with `kind` written in it. A lock that cannot
// be taken for another reason than its holder (the folder cannot be written) answers a lock
// that holds nothing: a check that runs beside another program's is better than one that does
// not run. An empty `database_file` (a database in memory) takes no lock.
class HeldRunLock {
  public:
    // Known to this program as its own from when it is taken until it is let go.
    class Own {
      public:
        explicit Own(std::filesystem::path file);
        Own(Own&& other) noexcept;
        Own& operator=(Own&& other) noexcept;
        Own(const Own&) = delete;
        ~Own();

      private:
        std::filesystem::path file_;
    };
    // Declared first so that it goes last: the lock is let go while still known as this
    // program's, never seen as another's.
    std::optional<Own> own;
    std::optional<platform::FileLock> lock;
};
// Refused when another program holds it: busy_elsewhere. Waiting for it is the check
// runner's business (check_runner.h), which tries again while the run may still be stopped.
std::expected<HeldRunLock, Failure> take_run_lock(const std::filesystem::path& database_file,
                                                  std::string_view backup_id, RunKind kind);

// The kind of run another program holds the backup's lock for: none when nobody does, when
// this program does, or when the holder has not said. The lock is tried for an instant only
// when the file says a run holds it, to tell a live holder from the word a crashed one left;
// one found left behind is wiped then. Reads a small file: no `Db` lock is needed.
std::optional<RunKind> run_elsewhere(const std::filesystem::path& database_file,
                                     std::string_view backup_id);

}  // namespace talmira
