#pragma once
// A check, or a full verification, of one backup folder, as one pipeline of named steps:
// path tests and the walk, then plan (check_plan), read (check_read), judge (check_judge)
// and record (fingerprint_store), then the announcement. The database lock is held for
// database work only: loading, a batch, the record; never across a walk or a read.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/announce.h"
#include "core/check_lane.h"
#include "core/check_outcome.h"
#include "core/check_progress.h"
#include "core/check_read.h"
#include "core/check_stops.h"
#include "core/check_verdict.h"
#include "core/db.h"
#include "core/inventory.h"
#include "core/reason.h"
#include "core/records.h"
#include "core/run_listener.h"
#include "core/run_lock.h"
#include "core/run_worker.h"

namespace talmira {

// How often a full verification commits what it has read: a stop, a quit or a power cut
// loses at most this much reading.
inline constexpr std::chrono::milliseconds kBatchInterval{3000};

// Why a run could not start: the backup has a run that excludes it.
inline constexpr std::string_view kCheckBesideVerificationMessage =
    "Сейчас идёт полная проверка этого бэкапа — обычная проверка не нужна, пока она не "
    "закончится";
inline constexpr std::string_view kVerificationBesideCheckMessage =
    "Этот бэкап сейчас проверяется — полную проверку можно начать, когда проверка закончится";
inline constexpr std::string_view kVerificationRunningMessage =
    "Полная проверка этого бэкапа уже идёт";

// Takes the inventory of a backup folder: take_inventory (tests stand in for the walk with
// another).
using FolderWalker = std::function<Inventory(
    std::string_view folder_path, std::span<const platform::FileId> excluded,
    const InventoryProgress& on_found, const std::function<bool()>& stop,
    const ExcludeRules& leave_out)>;

// What a run needs from its surroundings. `database_file` is the app's own database: its
// files are never opened by a check (closing a descriptor of it would drop SQLite's locks).
// `stops`, when given, lets the user stop a run and keeps a check and a verification of one
// backup apart; `progress_interval` is the least time between two progress events (tests take
// every one with 0). `read_content` reads the files (tests stand in for the disk with it);
// `unrecorded` remembers which failures to record a check were already notified, across the
// checks of this environment; `lane` lets checks through one at a time; `batch_interval` is
// how often a verification commits (0: after every file); `listener`, when given, hears when
// each run begins and how it ended (pings, metrics). A run of a backup that another program
// on the same database is running waits for it (`wait_elsewhere`; `on_waiting_elsewhere` is
// told once), or ends at once with kRunElsewhereMessage; see run_lock.h.
// The walk and the reads run on a worker's thread (run_worker.h): a run whose storage shows
// no progress for `stall_limit` ends as not answering, one quiet for `quiet_after` lets the
// next check in the lane go, and `left_behind` lists the backups
// whose worker still waits on its storage; the runs of one environment share it.
struct CheckEnv {
    Db& db;
    CheckAnnouncer& announcer;
    std::filesystem::path database_file;
    CheckStops* stops = nullptr;
    std::chrono::milliseconds progress_interval = kProgressInterval;
    ContentReader read_content = read_inventory_file;
    std::shared_ptr<UnrecordedNotices> unrecorded = std::make_shared<UnrecordedNotices>();
    std::shared_ptr<CheckLane> lane = std::make_shared<CheckLane>();
    std::chrono::milliseconds batch_interval = kBatchInterval;
    RunListener* listener = nullptr;
    bool wait_elsewhere = true;
    std::function<void(const Backup&)> on_waiting_elsewhere = {};
    std::chrono::milliseconds stall_limit = kStallLimit;
    std::chrono::milliseconds quiet_after = kQuietAfter;
    std::shared_ptr<LeftBehindWorkers> left_behind = std::make_shared<LeftBehindWorkers>();
    FolderWalker walk_folder = take_inventory;
};

// How a run ended, and the backup as it was loaded at its start (none when no backup has
// the id): `stopped` when the user stopped it, so nothing of it was recorded or announced.
struct CheckEnd {
    std::optional<Backup> backup;
    bool stopped = false;
    std::optional<CheckOutcome> outcome = {};  // as recorded, when it was
};

// Runs the check of `backup_id` for the calling thread, after the checks that came before
// it (`lane`), then announces the outcome. An unknown id or a failed read of the backup does
// nothing. While it runs it reports its progress ("check-progress" events, the last one when
// it has ended). Stopped through `stops` before it began recording, it ends within one read
// block, or within kStopGrace while its storage holds a system call, and writes and
// announces nothing, as if it had not run. A storage that does not answer for
// `stall_limit` ends it as not_answering, fingerprints untouched; a backup whose earlier
// worker still waits on its storage gets still_not_answering at once. The failure is a
// poisoned lock (internal_fault, nothing done), another run of the backup in the way
// (busy_here or busy_elsewhere, nothing done), or a run whose fingerprints or record could not
// be read or written (store_failed, announced all the same).
std::expected<CheckEnd, Failure> run_check(CheckEnv& env, std::string_view backup_id);

// The full verification of `backup_id`: every file is read once, those whose content was not
// read since the verification began, and judged as a check judges. It goes on with the
// backup's unfinished verification, or begins one. It runs beside checks of other backups,
// never beside another run of its own backup (the error result says so). What it has read is
// committed every `batch_interval`, and when it is stopped; a file found changed is written
// only with the record, so a verification cut short finds it again. The record ends it.
std::expected<CheckEnd, Failure> run_verification(CheckEnv& env, std::string_view backup_id);

}  // namespace talmira
