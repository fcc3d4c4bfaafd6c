#include "core/check_run.h"

#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/check_judge.h"
#include "core/check_plan.h"
#include "core/fingerprint_store.h"
#include "core/inventory.h"
#include "core/utf8.h"
#include "core/verification_store.h"
#include "platform/background.h"
#include "platform/file_id.h"

namespace talmira {
namespace {

std::vector<platform::FileId> own_database_files(const std::filesystem::path& database_file) {
    std::vector<platform::FileId> ids;
    if (database_file.empty()) return ids;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto p = database_file;
        p += suffix;
        if (auto id = platform::file_id(p)) ids.push_back(*id);
    }
    // The lock files of runs (run_lock.h) are the app's too.
    std::error_code error;
    for (std::filesystem::directory_iterator
             it(database_file.parent_path() / kRunLocksFolder, error),
         end;
         !error && it != end; it.increment(error))
        if (auto id = platform::file_id(it->path())) ids.push_back(*id);
    return ids;
}

CheckOutcome path_outcome(const Backup& backup, const std::string& started_at, CheckStatus status,
                          std::string_view message) {
    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = started_at;
    o.status = status;
    o.message = std::string(message);
    o.finished_at = now_rfc3339();
    return o;
}

// A run whose fingerprints could not be read or written has no findings to tell: it says
// so, as an error the user can see, and nothing it counted is kept.
void fail(CheckOutcome& o, const std::string& engine_message) {
    o.status = CheckStatus::error;
    o.message = std::string(kStoreFailedMessage) + engine_message;
    o.files_sampled = o.files_changed_unexpectedly = o.files_missing = o.files_unreadable = 0;
    o.changed_files.clear();
    o.missing_files.clear();
    o.unreadable_files.clear();
    o.moved_files.clear();
    o.root_volume.reset();
    o.failure = engine_message;
}

// Records the outcome with its writes, all or nothing. When that fails, the run becomes a
// failed one, and that much is recorded if the database lets it.
// When not even the failure can be written, the outcome is marked unrecorded: its
// announcement is then all the user gets.
CheckOutcome record(const Db::Guard& db, CheckOutcome o, const Backup& backup,
                    const FingerprintWrites& writes = {}) {
    auto r = record_check(db, o, backup, writes);
    if (!r && !o.failure) {
        fail(o, r.error());
        r = record_check(db, o, backup);
    }
    o.unrecorded = !r;
    if (r) o.check_id = *r;
    return o;
}

std::string_view refusal_text(RunKind wanted, RunKind in_the_way) {
    if (wanted == RunKind::check) return kCheckBesideVerificationMessage;
    return in_the_way == RunKind::check ? kVerificationBesideCheckMessage
                                        : kVerificationRunningMessage;
}

// One run of either kind from its walk to its record. The lock is taken for each piece of
// database work and let go at once.
class Run {
  public:
    Run(CheckEnv& env, const Backup& backup, ProgressReporter& progress, CheckStops::Ticket& ticket,
        std::optional<Verification> verification)
        : env_(env),
          backup_(backup),
          progress_(progress),
          ticket_(ticket),
          verification_(std::move(verification)) {}

    // The recorded outcome; none when the run was stopped (or the lock is poisoned:
    // `poisoned`), and then nothing but a verification's reading was written.
    std::optional<CheckOutcome> go();
    bool poisoned() const { return poisoned_; }

  private:
    std::optional<CheckOutcome> finish(CheckOutcome o, const FingerprintWrites& w = {});
    std::optional<CheckOutcome> fixed(CheckStatus status, std::string_view message) {
        return finish(path_outcome(backup_, started_at_, status, message));
    }
    // A verification's batch: what it read so far, committed so that no stop, quit or power
    // cut costs more than the batch in hand. A batch that cannot be written stays in hand.
    void commit_batch(ReadResults& reads);

    CheckEnv& env_;
    const Backup& backup_;
    ProgressReporter& progress_;
    CheckStops::Ticket& ticket_;
    std::optional<Verification> verification_;
    std::string started_at_ = now_rfc3339();
    bool poisoned_ = false;
};

std::optional<CheckOutcome> Run::finish(CheckOutcome o, const FingerprintWrites& w) {
    auto guard = env_.db.lock();
    if (!guard) {
        poisoned_ = true;
        return std::nullopt;
    }
    // Once recording begins, no stop counts; a stop that came first means nothing is recorded.
    if (!ticket_.begin_recording()) return std::nullopt;
    return record(*guard, std::move(o), backup_, w);
}

void Run::commit_batch(ReadResults& reads) {
    if (!verification_ || (reads.writes.saves.empty() && reads.writes.renames.empty())) return;
    auto guard = env_.db.lock();
    if (!guard) return;
    if (record_batch(*guard, backup_.id, reads.writes)) reads.saves_committed();
}

std::optional<CheckOutcome> Run::go() {
    // Walking and reading go to the back of the queue for the disk and the processor; the
    // database work at the end does not, since commands may wait for it.
    std::optional<platform::BackgroundReading> background(std::in_place);
    progress_.report({.phase = CheckPhase::walking}, true);
    const std::filesystem::path folder = path_from_utf8(backup_.path);

    // Two separate looks, on purpose: "gone" and "not a folder" are different verdicts, and
    // the second look sees a folder that was replaced in between.
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status))
        return fixed(CheckStatus::error, kUnreachablePathMessage);
    const auto again = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::is_directory(again))
        return fixed(CheckStatus::error, kNotAFolderMessage);
    // The folder this run is about: whatever it sees once another stands at that path (the
    // disk unplugged, the folder renamed or unmounted) is not about the backup.
    const std::optional<platform::FileId> root = platform::file_id(folder);
    if (!root) return fixed(CheckStatus::error, kUnreachablePathMessage);
    const auto same_root = [&] { return platform::file_id(folder) == root; };

    const auto excluded = own_database_files(env_.database_file);
    // Stored patterns were parsed when they were saved; one that no longer parses leaves
    // nothing out rather than stop the check.
    const ExcludeRules leave_out = ExcludeRules::parse(backup_.exclude).value_or(ExcludeRules{});
    const Inventory inventory = take_inventory(
        backup_.path, excluded,
        [&](std::size_t found, std::uint64_t bytes) {
            progress_.report({.phase = CheckPhase::walking,
                              .files_done = static_cast<std::int64_t>(found),
                              .bytes_done = bytes});
        },
        [&] { return ticket_.stop_requested(); }, leave_out);
    if (ticket_.stop_requested()) return std::nullopt;
    if (!same_root()) return fixed(CheckStatus::error, kFolderVanishedMessage);
    if (inventory.files.empty()) return fixed(CheckStatus::warning, kEmptyFolderMessage);

    // Told at once: with many files, reading and sorting what is stored takes a moment.
    progress_.report({.phase = CheckPhase::comparing}, true);
    std::expected<Fingerprints, std::string> rows;
    std::expected<std::optional<std::string>, std::string> stored_volume;
    {
        auto guard = env_.db.lock();
        if (!guard) {
            poisoned_ = true;
            return std::nullopt;
        }
        rows = load_fingerprints(*guard, backup_.id);
        stored_volume = load_root_volume(*guard, backup_.id);
        if (verification_)
            (void)note_verification_files(*guard, backup_.id,
                                          static_cast<std::int64_t>(inventory.files.size()));
    }
    if (!rows || !stored_volume) {
        CheckOutcome o = path_outcome(backup_, started_at_, CheckStatus::error, "");
        o.files_scanned = static_cast<std::int64_t>(inventory.files.size());
        o.newest_file_at = newest_mtime(inventory.files);
        fail(o, !rows ? rows.error() : stored_volume.error());
        return finish(std::move(o));
    }

    // Plan.
    const SortedFiles files = sort_files(inventory, *rows, leave_out);
    const std::string volume = std::to_string(root->volume);
    const bool many_away = files.tracked > 0 && static_cast<double>(files.vanished.size()) /
                                                        static_cast<double>(files.tracked) >
                                                    MISSING_SHARE_LIMIT;
    // Another disk at the mount point, or the folder it leaves behind: nothing here is about
    // the backup, and its fingerprints wait for it unchanged.
    if (many_away && *stored_volume && **stored_volume != volume)
        return fixed(CheckStatus::warning, kDiskNotConnectedMessage);
    // A start that cannot be read (never written by this code) reads everything again.
    const ReadPlan plan =
        verification_
            ? plan_full_reads(files, *rows,
                              parse_rfc3339(verification_->started_at)
                                  .value_or(Instant{std::numeric_limits<std::int64_t>::max()}))
            : plan_check_reads(files, *rows);
    const CheckProgress counted = planned_reads(plan);
    progress_.report(counted);

    // Read.
    auto batch_began = std::chrono::steady_clock::now();
    ReadContext context{started_at_, folder, env_.read_content, progress_, ticket_, same_root};
    if (verification_)
        context.after_file = [&](ReadResults& reads) {
            const auto now = std::chrono::steady_clock::now();
            if (now - batch_began < env_.batch_interval) return;
            commit_batch(reads);
            batch_began = now;
        };
    ReadResults reads = read_planned(plan, context, counted);
    // What was read whole before a stop or the folder's loss is true of the backup.
    commit_batch(reads);
    if (reads.end == ReadResults::End::stopped) return std::nullopt;
    if (reads.end == ReadResults::End::folder_lost || !same_root())
        return fixed(CheckStatus::error, kFolderVanishedMessage);

    // Judge, and record.
    background.reset();
    CheckOutcome o = judge_run(
        RunFacts{backup_, started_at_, inventory, files, *rows, plan, many_away, volume}, reads);
    return finish(std::move(o), reads.writes);
}

std::expected<CheckEnd, std::string> run(CheckEnv& env, std::string_view backup_id, RunKind kind) {
    // Registered before the wait for its turn, so that a run still waiting can be stopped.
    std::optional<CheckStops::Ticket> ticket;
    if (env.stops) {
        auto entered = env.stops->try_enter(std::string(backup_id), kind);
        if (!entered) return std::unexpected(std::string(refusal_text(kind, entered.error())));
        ticket.emplace(std::move(*entered));
    } else {
        ticket.emplace();
    }
    const auto load = [&]() -> std::expected<std::optional<Backup>, std::string> {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
        auto loaded = load_backup(*guard, backup_id);
        return loaded ? std::move(*loaded) : std::optional<Backup>();
    };
    CheckEnd end;
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return end;
    end.backup = std::move(**loaded);
    const bool full = kind == RunKind::verification;
    ProgressReporter progress(env.announcer, *end.backup, env.progress_interval, full);
    const auto stopped = [&] {
        progress.end(true);
        end.stopped = true;
        return end;
    };

    // Another program's run of this backup goes first. This wait is not in the lane, so the
    // checks of other backups go on meanwhile, and it can be stopped like the lane's.
    auto held =
        take_run_lock(env.database_file, backup_id, kind,
                      RunLockWait{env.wait_elsewhere, [&] { return ticket->stop_requested(); },
                                  [&] {
                                      if (env.on_waiting_elsewhere)
                                          env.on_waiting_elsewhere(*end.backup);
                                  }});
    if (!held) return std::unexpected(held.error());
    if (!*held) return stopped();

    std::optional<CheckLane::Turn> turn;
    std::optional<Verification> verification;
    if (!full) {
        turn = env.lane->wait_turn([&] { return ticket->stop_requested(); });
        if (!turn) return stopped();
        // The backup as it is now: the checks before this one may have waited long.
        auto again = load();
        if (!again) return std::unexpected(again.error());
        if (!*again) return stopped();
        *end.backup = std::move(**again);
    } else {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
        auto begun = begin_verification(*guard, backup_id, now_rfc3339());
        if (!begun) return std::unexpected(std::string(kStoreFailedMessage) + begun.error());
        verification = std::move(*begun);
    }
    if (ticket->stop_requested()) return stopped();

    if (env.listener) env.listener->run_started(*end.backup);
    Run r(env, *end.backup, progress, *ticket, std::move(verification));
    std::optional<CheckOutcome> outcome = r.go();
    turn.reset();
    if (r.poisoned()) {
        progress.end(true);
        if (env.listener) env.listener->run_ended(*end.backup, nullptr, kPoisonedLockMessage);
        return std::unexpected(std::string(kPoisonedLockMessage));
    }
    if (!outcome) return stopped();
    announce_check(*outcome, *end.backup, env.announcer, env.unrecorded.get());
    if (env.listener) env.listener->run_ended(*end.backup, &*outcome, {});
    progress.end(false);
    if (outcome->failure) return std::unexpected(outcome->message);
    end.outcome = std::move(*outcome);
    return end;
}

}  // namespace

std::expected<CheckEnd, std::string> run_check(CheckEnv& env, std::string_view backup_id) {
    return run(env, backup_id, RunKind::check);
}

std::expected<CheckEnd, std::string> run_verification(CheckEnv& env, std::string_view backup_id) {
    return run(env, backup_id, RunKind::verification);
}

}  // namespace talmira
