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
#include "core/check_outcome.h"
#include "core/check_progress.h"
#include "core/check_read.h"
#include "core/check_stops.h"
#include "core/check_verdict.h"
#include "core/db.h"
#include "core/heal_store.h"
#include "core/inventory.h"
#include "core/power_gate.h"
#include "core/reason.h"
#include "core/records.h"
#include "core/run_listener.h"
#include "core/run_worker.h"

namespace talmira {

// How often a full verification commits what it has read: a stop, a quit or a power cut
// loses at most this much reading.
inline constexpr std::chrono::milliseconds kBatchInterval{3000};

// Takes the inventory of a backup folder: take_inventory (tests stand in for the walk with
// another).
using FolderWalker = std::function<Inventory(
    std::string_view folder_path, std::span<const platform::FileId> excluded,
    const InventoryProgress& on_found, const std::function<bool()>& stop,
    const ExcludeRules& leave_out, const WalkOptions& options)>;

// What a run needs from its surroundings. `database_file` is the app's own database: its
// files are never opened by a check (closing a descriptor of it would drop SQLite's locks).
// `progress_interval` is the least time between two progress events (tests take every one
// with 0). `read_content` reads the files (tests stand in for the disk with it); `unrecorded`
// remembers which failures to record a check were already notified, across the checks of
// this environment; `batch_interval` is how often a verification commits (0: after every
// file); `listener`, when given, hears when each run begins and how it ended (pings,
// metrics). A run of a backup that another program on the same database is running waits
// for it (`wait_elsewhere`; `on_waiting_elsewhere` is told once, with the backup's id), or
// ends at once with kRunElsewhereMessage; see run_lock.h.
// The walk and the reads run on a worker's thread (run_worker.h): a run whose storage shows
// no progress for `stall_limit` ends as not answering, one quiet for `quiet_after` lets the
// next check in line go, and `left_behind` lists the backups whose worker still waits on its
// storage; the runs of one environment share it.
struct CheckEnv {
    Db& db;
    CheckAnnouncer& announcer;
    std::filesystem::path database_file;
    std::chrono::milliseconds progress_interval = kProgressInterval;
    ContentReader read_content = read_inventory_file;
    std::shared_ptr<UnrecordedNotices> unrecorded = std::make_shared<UnrecordedNotices>();
    std::chrono::milliseconds batch_interval = kBatchInterval;
    RunListener* listener = nullptr;
    bool wait_elsewhere = true;
    std::function<void(std::string_view backup_id)> on_waiting_elsewhere = {};
    std::chrono::milliseconds stall_limit = kStallLimit;
    std::chrono::milliseconds quiet_after = kQuietAfter;
    std::shared_ptr<LeftBehindWorkers> left_behind = std::make_shared<LeftBehindWorkers>();
    FolderWalker walk_folder = take_inventory;
    std::shared_ptr<PowerGate> power = nullptr;
};

// How a run ended, and the backup as the run left it (none when no backup had the id when
// the run began): `stopped` when the user stopped it, so nothing of it was recorded or
// announced and the backup is as it was read.
struct CheckEnd {
    std::optional<Backup> backup = {};
    bool stopped = false;
    std::optional<CheckOutcome> outcome = {};  // as recorded, when it was
    std::optional<HealReport> heal = {};       // a heal's: what it put right and what not
};

// A run the check runner (check_runner.h) lets go: registered with `ticket`, holding the
// backup's lock against other programs, and, for a check, the turn of the line of checks,
// which `leave_line` gives up early once the run's storage has gone quiet.
struct RunTurn {
    RunKind kind = RunKind::check;
    std::string_view backup_id;
    CheckStops::Ticket& ticket;
    std::function<void()> leave_line = [] {};
    const HealRequest* heal = nullptr;  // a heal's: which files
};

// Drives one run on the calling thread, from the one read of its backup's row to its
// announcement. A check: the path tests and the walk, then plan, read, judge and record. A
// full verification reads every file once, those whose content was not read since the
// verification began, and judges as a check judges; it goes on with the backup's unfinished
// verification or begins one, commits what it has read every `batch_interval` and when it is
// stopped, and writes a file found changed only with the record, so a verification cut short
// finds it again; the record ends it. With `env.power`, a verification waits for mains before
// it begins, and when the power goes to battery it pauses as a stop would, keeping what it
// has read, waits, and goes on with the same verification on mains; it reports the phase
// `waiting` meanwhile. A check never waits: the scheduler leaves due checks for mains itself.
// From its start to its end, however it ends, but not while it waits for mains, a check or a
// verification keeps the computer from sleeping (platform::SleepInhibitor).
// While it runs it reports its progress ("check-progress" events, the last one when it has
// ended). Stopped through its ticket before it began recording, it ends within one read
// block, or within kStopGrace while its storage holds a system call, and writes and
// announces nothing, as if it had not run. A storage that does not answer for `stall_limit`
// ends it as not_answering, fingerprints untouched; a backup whose earlier worker still waits
// on its storage gets still_not_answering at once. An unknown id does nothing. The failure is
// a poisoned lock (internal_fault, nothing done) or a run whose fingerprints or record could
// not be read or written (store_failed, announced all the same).
std::expected<CheckEnd, Failure> drive_run(CheckEnv& env, const RunTurn& turn);

}  // namespace talmira
