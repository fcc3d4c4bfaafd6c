#pragma once
// The check of one backup folder: path tests, inventory, known and new files, the sample,
// changed and missing files, staleness, the verdict and its message, the record and the
// announcement.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/announce.h"
#include "core/check_outcome.h"
#include "core/check_progress.h"
#include "core/check_stops.h"
#include "core/db.h"
#include "core/hashing.h"
#include "core/inventory.h"
#include "core/records.h"
#include "core/time.h"

namespace talmira {

inline constexpr double SAMPLE_SHARE = 0.1;
inline constexpr std::int64_t SAMPLE_MIN = 25;
inline constexpr std::int64_t SAMPLE_MAX = 1000;
inline constexpr std::int64_t NEW_FILES_PER_CHECK = 3000;
inline constexpr double MISSING_SHARE_LIMIT = 0.2;
// Greatest allowed age, in seconds, of a backup's newest file, indexed by Schedule (daily,
// weekly, monthly): 2, 14 and 60 days.
inline constexpr std::array<std::int64_t, 3> STALE_AFTER = {172'800, 1'209'600, 5'184'000};

inline constexpr std::string_view kUnreachablePathMessage =
    "Путь недоступен — диск отключён или папка перемещена/удалена";
inline constexpr std::string_view kNotAFolderMessage = "Указанный путь — не папка";
inline constexpr std::string_view kEmptyFolderMessage =
    "Папка пуста — проверьте, что путь указывает на правильное место";
// Followed by the database engine's message.
inline constexpr std::string_view kStoreFailedMessage =
    "Проверка не удалась — ошибка базы данных: ";
// The folder stopped being the folder the check began with (unplugged, renamed, unmounted):
// nothing the check saw after that is about the backup.
inline constexpr std::string_view kFolderVanishedMessage =
    "Папка пропала во время проверки — диск отключён или папка перемещена/удалена";
// The folder is on another volume than at its last good check and many of its files are
// not there: the backup's disk is not where it was mounted, and what is there is not it.
inline constexpr std::string_view kDiskNotConnectedMessage =
    "Похоже, диск с бэкапом не подключён: папка сейчас на другом диске, и многих ранее "
    "отслеженных файлов в ней нет";

// True for the verdicts that say the backup's folder itself was not there: a backup left
// with one is looked at again at every scheduler pass, and checked as soon as it is back.
bool says_folder_absent(std::string_view message);

// The message pieces of files that could not be read: an I/O error of the device, and known
// files the system now refuses.
std::string device_errors_piece(std::int64_t files);
std::string refused_piece(std::int64_t files);
inline constexpr std::string_view kSampleUnreadPiece = "ни один файл выборки не удалось прочитать";

// The message piece for `changed` files changed behind an unchanged date.
std::string changed_piece(std::int64_t changed);

// STALE_AFTER for `schedule`.
std::int64_t stale_after(Schedule schedule);

// How many known files a run re-hashes: a tenth rounded up, at least SAMPLE_MIN, at most all
// of them and never more than SAMPLE_MAX.
std::int64_t sample_size(std::int64_t known);

// What a run found, before it becomes a verdict.
struct Findings {
    std::int64_t files_scanned = 0;
    std::int64_t files_sampled = 0;
    std::int64_t changed = 0;
    std::int64_t missing = 0;
    std::int64_t tracked = 0;
    std::optional<std::string> newest;  // the newest file time not later than `now`
    std::int64_t device_errors = 0;     // files the device failed to deliver
    std::int64_t refused_known = 0;     // known files the system now refuses
    bool sample_unread = false;         // a sample was due and none of it could be read
};

struct Verdict {
    CheckStatus status;
    std::string message;
};

// The verdict and its Russian message; `now` is when staleness is judged.
Verdict settle_verdict(const Findings& findings, Schedule schedule, Instant now);

// Reads one file of the inventory below the backup's folder: its content and its state at
// the end of the read.
using ContentReader = std::function<std::expected<FileContent, FileError>(
    const std::filesystem::path& folder, const FileEntry& entry, const ReadProgress& on_read)>;

// read_file_content on the file the walk found, and no other.
std::expected<FileContent, FileError> read_inventory_file(const std::filesystem::path& folder,
                                                          const FileEntry& entry,
                                                          const ReadProgress& on_read);

// What a run needs from its surroundings. `database_file` is the app's own database: its
// files are never opened by a check (closing a descriptor of it would drop SQLite's locks).
// `stops`, when given, lets the user stop a check; `progress_interval` is the least time
// between two progress events (tests take every one with 0). `read_content` reads the files
// (tests stand in for the disk with it); `unrecorded` remembers which failures to record a
// check were already notified, across the checks of this environment.
struct CheckEnv {
    Db& db;
    CheckAnnouncer& announcer;
    std::filesystem::path database_file;
    CheckStops* stops = nullptr;
    std::chrono::milliseconds progress_interval = kProgressInterval;
    ContentReader read_content = read_inventory_file;
    std::shared_ptr<UnrecordedNotices> unrecorded = std::make_shared<UnrecordedNotices>();
};

// How a run ended, and the backup as it was loaded at its start (none when no backup has
// the id): `stopped` when the user stopped it, so nothing of it was written or announced.
struct CheckEnd {
    std::optional<Backup> backup;
    bool stopped = false;
};

// Runs the check of `backup_id` on the calling thread, holding the `Db` lock from loading the
// backup to the last write, then announces the outcome. An unknown id or a failed read of the
// backup does nothing. While it runs it reports its progress ("check-progress" events, the
// last one when it has ended). Stopped through `stops` before it began recording, it ends
// within one read block and writes and announces nothing, as if it had not run. The error
// result is a poisoned lock (nothing done), or a run whose fingerprints or record could not
// be read or written (announced all the same): the text for the user.
std::expected<CheckEnd, std::string> run_check(CheckEnv& env, std::string_view backup_id);

}  // namespace talmira
