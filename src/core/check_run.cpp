#include "core/check_run.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "core/change_history.h"
#include "core/check_judge.h"
#include "core/check_plan.h"
#include "core/fingerprint_store.h"
#include "core/good_copies.h"
#include "core/heal.h"
#include "core/inventory.h"
#include "core/run_lock.h"
#include "core/run_worker.h"
#include "core/verification_store.h"
#include "platform/background.h"
#include "platform/file_id.h"
#include "platform/sleep_inhibitor.h"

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

// The outcome of a run that ended for `reason` alone, before it found anything.
CheckOutcome path_outcome(const Backup& backup, const std::string& started_at, CheckStatus status,
                          Reason reason) {
    CheckOutcome o;
    o.run.backup_id = backup.id;
    o.run.started_at = started_at;
    o.run.status = status;
    o.run.reasons = {reason};
    o.run.message = std::string(fixed_message(reason));
    o.run.finished_at = now_rfc3339();
    return o;
}

// A run whose fingerprints could not be read or written has no findings to tell: it says
// so, as an error the user can see, and nothing it counted is kept.
void fail(CheckOutcome& o, const std::string& engine_message) {
    o.run.status = CheckStatus::error;
    o.run.reasons = {Reason::store_failed};
    o.run.message = std::string(kStoreFailedMessage) + engine_message;
    o.findings.reset();
    o.run.files_sampled = o.run.files_changed_unexpectedly = o.run.files_missing =
        o.run.files_unreadable = o.run.files_moved = o.run.files_encrypted = 0;
    o.run.files_date_changed = o.run.files_known = std::nullopt;
    o.changed_files.clear();
    o.replaced_files.clear();
    o.encrypted_files.clear();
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
    // The message says how many damaged files another copy can put right; a count that
    // cannot be had leaves it unsaid.
    if (o.findings && o.findings->changed > 0 && !o.failure)
        if (auto n = count_restorable(db, backup.id, o.changed_files); n && *n > 0) {
            o.findings->restorable = *n;
            o.run.message = verdict_message(*o.findings, o.run.reasons);
        }
    auto r = record_check(db, o, backup, writes);
    if (!r && !o.failure) {
        fail(o, r.error());
        r = record_check(db, o, backup);
    }
    o.unrecorded = !r;
    if (r) o.run.id = *r;
    return o;
}

Failure poisoned_lock() {
    return {Reason::internal_fault, std::string(kPoisonedLockMessage)};
}

// What the work at the storage hands back to the run.
struct Prepared {
    enum class Kind { record, stopped, poisoned };
    Kind kind = Kind::stopped;
    CheckOutcome outcome = {};
    const FingerprintWrites* writes = nullptr;  // viewing the texts of the work that made it
};

// One run's work at the storage, from its path tests to its judgement, done on a worker's
// thread (run_worker.h). It owns whatever its outcome's writes view, so that the run records
// them once the worker is done; it reaches the database and the run's progress only through
// `while_wanted`, so a worker left behind reaches neither. The lock is taken for each piece
// of database work and let go at once.
class StorageWork {
  public:
    StorageWork(const CheckEnv& env, Backup backup, ProgressReporter& progress,
                std::optional<Verification> verification, std::string started_at)
        : db_(env.db),
          database_file_(env.database_file),
          read_content_(env.read_content),
          walk_folder_(env.walk_folder),
          batch_interval_(env.batch_interval),
          backup_(std::move(backup)),
          progress_(progress),
          verification_(std::move(verification)),
          started_at_(std::move(started_at)),
          folder_(path_from_utf8(backup_.path)) {}

    void run(RunWorker& worker) {
        worker_ = &worker;
        prepared_ = go();
    }
    // Once the worker has ended.
    Prepared& prepared() { return prepared_; }

  private:
    Prepared go();
    Prepared fixed(CheckStatus status, Reason reason) const {
        return {Prepared::Kind::record, path_outcome(backup_, started_at_, status, reason)};
    }
    void report(const CheckProgress& progress, bool force) {
        worker_->tick();
        worker_->while_wanted([&] { progress_.report(progress, force); });
    }
    bool same_root() const { return platform::file_id(folder_) == root_; }
    // A verification's batch: what it read so far, committed so that no stop, quit or power
    // cut costs more than the batch in hand. A batch that cannot be written stays in hand.
    void commit_batch(ReadResults& reads);

    Db& db_;
    const std::filesystem::path database_file_;
    const ContentReader read_content_;
    const FolderWalker walk_folder_;
    const std::chrono::milliseconds batch_interval_;
    const Backup backup_;
    ProgressReporter& progress_;
    const std::optional<Verification> verification_;
    const std::string started_at_;
    const std::filesystem::path folder_;
    RunWorker* worker_ = nullptr;
    std::optional<platform::FileId> root_;
    // What the outcome's writes view.
    Inventory inventory_;
    Fingerprints rows_;
    SortedFiles files_;
    ReadPlan plan_;
    ReadResults reads_;
    ChangeHistory history_;
    Prepared prepared_;
};

void StorageWork::commit_batch(ReadResults& reads) {
    if (!verification_ || (reads.writes.saves.empty() && reads.writes.renames.empty())) return;
    worker_->while_wanted([&] {
        auto guard = db_.lock();
        if (!guard) return;
        if (record_batch(*guard, backup_.id, reads.writes)) reads.saves_committed();
    });
}

Prepared StorageWork::go() {
    RunWorker& w = *worker_;
    // Walking and reading go to the back of the queue for the disk and the processor; the
    // database work at the end does not, since commands may wait for it.
    std::optional<platform::BackgroundReading> background(std::in_place);
    report({.phase = CheckPhase::walking}, true);
    // The walk's list is made at the size of what the check before found.
    std::int64_t expected_files = 0;
    bool poisoned = false;
    if (!w.while_wanted([&] {
            auto guard = db_.lock();
            if (!guard) {
                poisoned = true;
                return;
            }
            expected_files = load_previous_file_count(*guard, backup_.id).value_or(0);
        }))
        return {};
    if (poisoned) return {Prepared::Kind::poisoned};
    w.at_storage(true);

    // Two separate looks, on purpose: "gone" and "not a folder" are different verdicts, and
    // the second look sees a folder that was replaced in between.
    std::error_code ec;
    const auto status = std::filesystem::status(folder_, ec);
    if (ec || !std::filesystem::exists(status))
        return fixed(CheckStatus::error, Reason::unreachable);
    const auto again = std::filesystem::status(folder_, ec);
    if (ec || !std::filesystem::is_directory(again))
        return fixed(CheckStatus::error, Reason::not_a_folder);
    // The folder this run is about: whatever it sees once another stands at that path (the
    // disk unplugged, the folder renamed or unmounted) is not about the backup.
    root_ = platform::file_id(folder_);
    if (!root_) return fixed(CheckStatus::error, Reason::unreachable);

    const auto excluded = own_database_files(database_file_);
    // Stored patterns were parsed when they were saved; one that no longer parses leaves
    // nothing out rather than stop the check.
    const ExcludeRules leave_out = ExcludeRules::parse(backup_.exclude).value_or(ExcludeRules{});
    // What is stored is read while the folder is walked, on a thread of its own: the storage
    // and the database are waited on at once, and the rows are there when the walk is.
    struct Stored {
        bool wanted = false;
        bool poisoned = false;
        std::expected<Fingerprints, std::string> rows = std::unexpected(std::string());
        std::expected<std::optional<std::string>, std::string> volume;
        std::expected<ChangeHistory, std::string> history;
    } stored;
    std::jthread loader([&] {
        stored.wanted = w.while_wanted([&] {
            auto guard = db_.lock();
            if (!guard) {
                stored.poisoned = true;
                return;
            }
            // A check needs the contents of the few rows it reads, loaded once it knows them.
            stored.rows = load_fingerprints(*guard, backup_.id, verification_.has_value());
            stored.volume = load_root_volume(*guard, backup_.id);
            stored.history = load_change_history(*guard, backup_.id);
        });
    });
    inventory_ = walk_folder_(
        backup_.path, excluded,
        [&](std::size_t found, std::uint64_t bytes) {
            report({.phase = CheckPhase::walking,
                    .files_done = static_cast<std::int64_t>(found),
                    .bytes_done = bytes},
                   false);
        },
        [&] {
            w.tick();  // asked before each entry: one more entry listed
            return w.stopping();
        },
        leave_out, WalkOptions{.expected_files = static_cast<std::size_t>(expected_files)});
    loader.join();
    if (w.stopping()) return {};
    if (!same_root()) return fixed(CheckStatus::error, Reason::folder_vanished);
    // A heal killed part-way left these; the file it was restoring is still the damaged one.
    for (const auto& leftover : inventory_.leftover_replacements) {
        std::error_code ignored;
        std::filesystem::remove(leftover, ignored);
    }
    w.at_storage(false);

    // Told at once: with many files, comparing what is stored takes a moment.
    report({.phase = CheckPhase::comparing}, true);
    if (!stored.wanted) return {};
    if (stored.poisoned) return {Prepared::Kind::poisoned};
    if (verification_ && !w.while_wanted([&] {
            auto guard = db_.lock();
            if (!guard) {
                poisoned = true;
                return;
            }
            (void)note_verification_files(*guard, backup_.id,
                                          static_cast<std::int64_t>(inventory_.files.size()));
        }))
        return {};
    if (poisoned) return {Prepared::Kind::poisoned};
    auto& rows = stored.rows;
    auto& stored_volume = stored.volume;
    auto& history = stored.history;
    if (!rows || !stored_volume || !history) {
        CheckOutcome o =
            path_outcome(backup_, started_at_, CheckStatus::error, Reason::store_failed);
        o.run.files_scanned = static_cast<std::int64_t>(inventory_.files.size());
        o.run.newest_file_at = newest_mtime(inventory_.files, now_instant());
        fail(o, !rows ? rows.error() : !stored_volume ? stored_volume.error() : history.error());
        return {Prepared::Kind::record, std::move(o)};
    }
    rows_ = std::move(*rows);
    history_ = std::move(*history);

    // Plan.
    files_ = sort_files(inventory_, rows_, leave_out);
    const std::string volume = std::to_string(root_->volume);
    const bool many_away = files_.tracked > 0 && static_cast<double>(files_.vanished.size()) /
                                                         static_cast<double>(files_.tracked) >
                                                     kMissingShareLimit;
    // Another disk at the mount point, or the folder it leaves behind (empty, or holding none
    // of the backup's files): nothing here is about the backup, and its fingerprints wait for
    // it unchanged.
    if (many_away && *stored_volume && **stored_volume != volume)
        return fixed(CheckStatus::warning, Reason::disk_not_connected);
    if (inventory_.files.empty())
        return fixed(CheckStatus::warning,
                     inventory_.left_out > 0 ? Reason::all_excluded : Reason::empty);
    // A start that cannot be read (never written by this code) reads everything again.
    plan_ = verification_
                ? plan_full_reads(files_, rows_,
                                  parse_rfc3339(verification_->started_at)
                                      .value_or(Instant{std::numeric_limits<std::int64_t>::max()}))
                : plan_check_reads(files_, rows_);
    if (!verification_) {
        std::expected<void, std::string> contents;
        if (!w.while_wanted([&] {
                auto guard = db_.lock();
                if (!guard) {
                    poisoned = true;
                    return;
                }
                contents =
                    load_contents(*guard, backup_.id, rows_, content_keys(plan_, files_, rows_));
            }))
            return {};
        if (poisoned) return {Prepared::Kind::poisoned};
        if (!contents) {
            CheckOutcome o =
                path_outcome(backup_, started_at_, CheckStatus::error, Reason::store_failed);
            o.run.files_scanned = static_cast<std::int64_t>(inventory_.files.size());
            o.run.newest_file_at = newest_mtime(inventory_.files, now_instant());
            fail(o, contents.error());
            return {Prepared::Kind::record, std::move(o)};
        }
    }
    const CheckProgress counted = planned_reads(plan_);
    report(counted, false);

    // Read.
    w.at_storage(true);
    auto batch_began = std::chrono::steady_clock::now();
    ReadContext context{started_at_,
                        folder_,
                        read_content_,
                        [&](const CheckProgress& p, bool force) { report(p, force); },
                        [&] { return w.stopping(); },
                        [&] { return same_root(); }};
    context.append_only = backup_.append_only;
    if (verification_)
        context.after_file = [&](ReadResults& reads) {
            const auto now = std::chrono::steady_clock::now();
            if (now - batch_began < batch_interval_) return;
            w.at_storage(false);
            commit_batch(reads);
            w.at_storage(true);
            batch_began = now;
        };
    reads_ = read_planned(plan_, context, counted);
    // What was read whole before a stop or the folder's loss is true of the backup.
    w.at_storage(false);
    commit_batch(reads_);
    if (reads_.end == ReadResults::End::stopped) return {};
    w.at_storage(true);
    if (reads_.end == ReadResults::End::folder_lost || !same_root())
        return fixed(CheckStatus::error, Reason::folder_vanished);
    w.at_storage(false);

    // Judge.
    background.reset();
    CheckOutcome o = judge_run(RunFacts{backup_, started_at_, inventory_, files_, rows_, plan_,
                                        many_away, volume, history_},
                               reads_);
    return {Prepared::Kind::record, std::move(o), &reads_.writes};
}

// The backup as the recorded outcome left it: what a read of its row would answer now.
void take_verdict(Backup& backup, const CheckOutcome& o) {
    if (o.unrecorded) return;
    backup.last_check_at = o.run.finished_at;
    backup.last_status = o.run.status;
    backup.last_message = o.run.message;
    backup.last_reasons = o.run.reasons;
}

}  // namespace

std::expected<CheckEnd, Failure> drive_run(CheckEnv& env, const RunTurn& turn) {
    if (turn.kind == RunKind::heal) return drive_heal(env, turn);
    if (turn.kind == RunKind::accept) return drive_accept(env, turn);
    const std::string_view backup_id = turn.backup_id;
    CheckStops::Ticket& ticket = turn.ticket;
    CheckEnd end;
    const bool full = turn.kind == RunKind::verification;
    // Mains power first: only a verification waits for it here.
    PowerGate* const power = full ? env.power.get() : nullptr;
    if (power) power->look();
    // The one read of the backup's row: the run, its record and its answer go by it.
    {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(poisoned_lock());
        auto loaded = load_backup(*guard, backup_id);
        if (!loaded || !*loaded) return end;
        end.backup = std::move(**loaded);
        if (power) power->read_setting(*guard);
    }
    ProgressReporter progress(env.announcer, *end.backup, env.progress_interval, full);
    const auto stopped = [&] {
        progress.end(true);
        end.stopped = true;
        return end;
    };
    if (ticket.stop_requested()) return stopped();
    const auto pausing = [power] { return power && power->holding(); };
    // False when stopped while it waited.
    const auto wait_for_mains = [&](const std::optional<Verification>& so_far) {
        if (!pausing()) return true;
        CheckProgress waiting{.phase = CheckPhase::waiting};
        if (so_far) {
            waiting.files_done = std::min(so_far->read, so_far->files);
            waiting.files_planned = so_far->files;
        }
        progress.report(waiting, true);
        return power->wait_for_mains([&] { return ticket.stop_requested(); });
    };
    const auto load_verification_now =
        [&]() -> std::expected<std::optional<Verification>, Failure> {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(poisoned_lock());
        auto loaded = load_verification(*guard, backup_id);
        if (!loaded)
            return std::unexpected(
                Failure{Reason::store_failed, std::string(kStoreFailedMessage) + loaded.error()});
        return std::move(*loaded);
    };
    // Begun, or gone on with, once the power lets it read.
    const auto begin_now = [&]() -> std::expected<Verification, Failure> {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(poisoned_lock());
        auto begun = begin_verification(*guard, backup_id, now_rfc3339());
        if (!begun)
            return std::unexpected(
                Failure{Reason::store_failed, std::string(kStoreFailedMessage) + begun.error()});
        return std::move(*begun);
    };

    std::optional<Verification> verification;
    if (full) {
        if (pausing()) {
            auto so_far = load_verification_now();
            if (!so_far) return std::unexpected(so_far.error());
            if (!wait_for_mains(*so_far)) return stopped();
        }
        auto begun = begin_now();
        if (!begun) return std::unexpected(begun.error());
        verification = std::move(*begun);
    }

    // Held from here to the end, however the run ends, but let go while it waits for mains:
    // a laptop on battery may sleep then.
    const std::string keep_awake_reason = "Проверяется «" + end.backup->name + "»";
    std::optional<platform::SleepInhibitor> awake(std::in_place, keep_awake_reason);
    if (env.listener) env.listener->run_started(*end.backup);
    bool poisoned = false;
    // Once recording begins, no stop counts; a stop that came first means nothing is recorded.
    const auto record_now = [&](CheckOutcome o,
                                const FingerprintWrites* writes) -> std::optional<CheckOutcome> {
        auto guard = env.db.lock();
        if (!guard) {
            poisoned = true;
            return std::nullopt;
        }
        if (!ticket.begin_recording()) return std::nullopt;
        return record(*guard, std::move(o), *end.backup, writes ? *writes : FingerprintWrites{});
    };
    const auto not_answering = [&](Reason reason) {
        return record_now(path_outcome(*end.backup, now_rfc3339(), CheckStatus::error, reason),
                          nullptr);
    };
    // The worker hears a stop at its next look, and so a verification's the power going to
    // battery.
    const auto stop_signal = [&]() -> std::function<bool()> {
        if (!power) return ticket.stop_signal();
        return
            [stop = ticket.stop_signal(), gate = env.power] { return stop() || gate->holding(); };
    };
    std::optional<CheckOutcome> outcome;
    for (;;) {
        if (env.left_behind->holds(backup_id)) {
            // The storage has not yet answered an earlier run's system call: another worker
            // would only block beside it.
            outcome = not_answering(Reason::still_not_answering);
            break;
        }
        auto work = std::make_shared<StorageWork>(env, *end.backup, progress,
                                                  std::move(verification), now_rfc3339());
        auto worker =
            std::make_shared<RunWorker>(std::string(backup_id), env.left_behind, stop_signal());
        RunWorker::start(worker, [work](RunWorker& w) { work->run(w); });
        const WatchEnd watched =
            worker->watch({.stall_limit = env.stall_limit,
                           .stop_asked = [&] { return ticket.stop_requested() || pausing(); },
                           .quiet_after = env.quiet_after,
                           // Quiet, it holds neither the disk nor the processor: the next
                           // check may go.
                           .on_quiet = turn.leave_line});
        if (watched == WatchEnd::stalled) {
            outcome = not_answering(Reason::not_answering);
            break;
        }
        if (watched == WatchEnd::finished) {
            Prepared& prepared = work->prepared();
            if (prepared.kind == Prepared::Kind::poisoned) {
                poisoned = true;
                break;
            }
            if (prepared.kind == Prepared::Kind::record) {
                outcome = record_now(std::move(prepared.outcome), prepared.writes);
                break;
            }
        }
        // Stopped short: by the user, or, for a verification, by the battery, which it waits
        // out before it goes on with what it has not read.
        if (ticket.stop_requested() || !power) break;
        awake.reset();
        auto so_far = load_verification_now();
        if (!so_far) return std::unexpected(so_far.error());
        if (!wait_for_mains(*so_far)) break;
        auto begun = begin_now();
        if (!begun) return std::unexpected(begun.error());
        verification = std::move(*begun);
        awake.emplace(keep_awake_reason);
    }
    if (poisoned) {
        progress.end(true);
        if (env.listener) env.listener->run_ended(*end.backup, nullptr, kPoisonedLockMessage);
        return std::unexpected(poisoned_lock());
    }
    if (!outcome) return stopped();
    announce_check(*outcome, *end.backup, env.announcer, env.unrecorded.get());
    if (env.listener) env.listener->run_ended(*end.backup, &*outcome, {});
    progress.end(false);
    if (outcome->failure)
        return std::unexpected(Failure{Reason::store_failed, outcome->run.message});
    take_verdict(*end.backup, *outcome);
    end.outcome = std::move(*outcome);
    return end;
}

}  // namespace talmira
