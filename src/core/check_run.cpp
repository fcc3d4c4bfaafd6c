#include "core/check_run.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <system_error>
#include <vector>

#include "core/check_plan.h"
#include "core/fingerprint_store.h"
#include "core/hashing.h"
#include "core/inventory.h"
#include "core/utf8.h"
#include "platform/file_id.h"

namespace talmira {
namespace {

std::string percent_text(double share) {
    // nearbyint rounds an exact half to the even neighbour (the default rounding mode).
    return std::to_string(static_cast<long long>(std::nearbyint(share * 100.0)));
}

std::vector<platform::FileId> own_database_files(const std::filesystem::path& database_file) {
    std::vector<platform::FileId> ids;
    if (database_file.empty()) return ids;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto p = database_file;
        p += suffix;
        if (auto id = platform::file_id(p)) ids.push_back(*id);
    }
    return ids;
}

CheckOutcome path_outcome(const Backup& backup, std::string started_at, CheckStatus status,
                          std::string_view message) {
    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = std::move(started_at);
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
    o.failure = engine_message;
}

// Records the outcome with its writes, all or nothing. When that fails, the run becomes a
// failed one, and that much is recorded if the database lets it.
CheckOutcome record(const Db::Guard& db, CheckOutcome o, const Backup& backup,
                    const FingerprintWrites& writes = {}) {
    if (auto r = record_check(db, o, backup, writes); !r && !o.failure) {
        fail(o, r.error());
        (void)record_check(db, o, backup);
    }
    return o;
}

// A run's progress and its stop request, as it goes.
struct RunControl {
    ProgressReporter& progress;
    const CheckStops::Ticket& ticket;
};

// The files a run reads, counted for its progress: the sample of known files and the new
// files up to NEW_FILES_PER_CHECK.
CheckProgress planned_reads(const SortedFiles& files, const std::vector<bool>& in_sample) {
    CheckProgress planned{.phase = CheckPhase::hashing};
    for (std::size_t i = 0; i < files.known.size(); ++i) {
        if (!in_sample[i]) continue;
        ++planned.files_planned;
        planned.bytes_planned += files.known[i].entry->size;
    }
    std::int64_t taken = 0;
    for (const FileEntry* e : files.fresh) {
        if (taken++ >= NEW_FILES_PER_CHECK) break;
        ++planned.files_planned;
        planned.bytes_planned += e->size;
    }
    return planned;
}

// Reads one planned file and counts it as done, whatever the outcome, so the figures end at
// the planned totals; bytes within the file count up to its size as the walk saw it.
std::expected<std::string, FileError> read_counted(const std::filesystem::path& folder,
                                                   const FileEntry& e, CheckProgress& counted,
                                                   ProgressReporter& progress) {
    const std::uint64_t before = counted.bytes_done;
    auto hash = hash_file(folder, e.relative, e.id, [&](std::uint64_t read) {
        CheckProgress now = counted;
        now.bytes_done = before + std::min(read, e.size);
        progress.report(now);
    });
    ++counted.files_done;
    counted.bytes_done = before + e.size;
    progress.report(counted);
    return hash;
}

// Everything between loading the backup and the end of recording: the lock is held
// throughout. Nothing is written until every file has been looked at; then all of it in one
// transaction. None when the run was stopped: then nothing is written at all.
std::optional<CheckOutcome> examine_and_record(const Db::Guard& db, const Backup& backup,
                                               const CheckEnv& env, const RunControl& run) {
    std::string started_at = now_rfc3339();
    run.progress.report({.phase = CheckPhase::walking}, true);
    const std::filesystem::path folder = path_from_utf8(backup.path);

    // Two separate looks, on purpose: "gone" and "not a folder" are different verdicts, and
    // the second look sees a folder that was replaced in between.
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status))
        return record(db,
                      path_outcome(backup, std::move(started_at), CheckStatus::error,
                                   kUnreachablePathMessage),
                      backup);
    const auto again = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::is_directory(again))
        return record(
            db, path_outcome(backup, std::move(started_at), CheckStatus::error, kNotAFolderMessage),
            backup);

    const auto excluded = own_database_files(env.database_file);
    const Inventory inventory = take_inventory(
        backup.path, excluded,
        [&](std::size_t found, std::uint64_t bytes) {
            run.progress.report({.phase = CheckPhase::walking,
                                 .files_done = static_cast<std::int64_t>(found),
                                 .bytes_done = bytes});
        },
        [&] { return run.ticket.stop_requested(); });
    if (run.ticket.stop_requested()) return std::nullopt;
    if (inventory.files.empty())
        return record(
            db,
            path_outcome(backup, std::move(started_at), CheckStatus::warning, kEmptyFolderMessage),
            backup);

    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = started_at;
    o.files_scanned = static_cast<std::int64_t>(inventory.files.size());
    o.newest_file_at = newest_mtime(inventory.files);

    // Told at once: with many files, reading and sorting what is stored takes a moment.
    run.progress.report({.phase = CheckPhase::comparing}, true);
    const auto rows = load_fingerprints(db, backup.id);
    if (!rows) {
        fail(o, rows.error());
        o.finished_at = now_rfc3339();
        return record(db, std::move(o), backup);
    }
    const SortedFiles files = sort_files(inventory, *rows);
    const auto k = static_cast<std::int64_t>(files.known.size());
    const std::vector<bool> in_sample = choose_sample(files.known, sample_size(k));
    CheckProgress counted = planned_reads(files, in_sample);
    run.progress.report(counted);

    Findings f;
    f.files_scanned = o.files_scanned;
    f.tracked = static_cast<std::int64_t>(rows->size());
    std::int64_t sampled = 0, new_hashed = 0;
    FingerprintWrites w;
    w.seen_at = started_at;
    std::deque<std::string> hashes;  // owned here, viewed by the saves
    std::vector<std::string_view> vanished(files.vanished.begin(), files.vanished.end());

    for (std::size_t i = 0; i < files.known.size(); ++i) {
        const KnownFile& known = files.known[i];
        const FileEntry& e = *known.entry;
        if (known.renamed()) w.renames.emplace_back(*known.stored_key, e.rel_path);
        if (!in_sample[i]) continue;
        if (run.ticket.stop_requested()) return std::nullopt;
        ++sampled;
        auto hash = read_counted(folder, e, counted, run.progress);
        if (!hash) {
            // Gone since the walk: vanished. Present but unreadable: kept, and not compared.
            if (hash.error().gone)
                vanished.push_back(e.rel_path);
            else
                o.unreadable_files.push_back(e.rel_path);
            continue;
        }
        if (is_unexpected_change(known.stored->mtime, known.stored->hash, e.mtime, *hash))
            o.changed_files.push_back(e.rel_path);
        hashes.push_back(std::move(*hash));
        w.saves.push_back({e.rel_path, e.size, e.mtime, hashes.back()});
    }

    std::int64_t taken = 0;
    for (const FileEntry* e : files.fresh) {
        if (taken++ >= NEW_FILES_PER_CHECK) break;
        if (run.ticket.stop_requested()) return std::nullopt;
        auto hash = read_counted(folder, *e, counted, run.progress);
        if (!hash) {
            if (!hash.error().gone) o.unreadable_files.push_back(e->rel_path);
            continue;
        }
        ++new_hashed;
        hashes.push_back(std::move(*hash));
        w.saves.push_back({e->rel_path, e->size, e->mtime, hashes.back()});
    }

    run.progress.report(counted, true);
    if (run.ticket.stop_requested()) return std::nullopt;

    // Rows inside folders that could not be listed are kept, like every row not deleted.
    o.unreadable_files.insert(o.unreadable_files.end(), files.unlisted.begin(),
                              files.unlisted.end());
    o.missing_files.assign(vanished.begin(), vanished.end());
    f.changed = static_cast<std::int64_t>(o.changed_files.size());
    f.missing = static_cast<std::int64_t>(vanished.size());
    w.deletes = vanished;
    w.deletes.insert(w.deletes.end(), files.superseded.begin(), files.superseded.end());
    f.files_sampled = sampled + new_hashed;

    const Instant now = now_instant();
    f.newest = newest_mtime(inventory.files, format_rfc3339(now));
    Verdict v = settle_verdict(f, backup.schedule, now);
    o.finished_at = now_rfc3339();
    o.status = v.status;
    o.message = std::move(v.message);
    o.files_sampled = f.files_sampled;
    o.files_changed_unexpectedly = f.changed;
    o.files_missing = f.missing;
    o.files_unreadable = static_cast<std::int64_t>(o.unreadable_files.size());
    return record(db, std::move(o), backup, w);
}

}  // namespace

std::string changed_piece(std::int64_t changed) {
    return std::to_string(changed) +
           " файл(ов) изменились без изменения даты — похоже на повреждение данных";
}

std::int64_t stale_after(Schedule schedule) {
    return STALE_AFTER[static_cast<std::size_t>(schedule)];
}

std::int64_t sample_size(std::int64_t known) {
    auto n = static_cast<std::int64_t>(std::ceil(static_cast<double>(known) * SAMPLE_SHARE));
    if (n < SAMPLE_MIN) n = SAMPLE_MIN;
    if (n > known) n = known;
    if (n > SAMPLE_MAX) n = SAMPLE_MAX;
    return n;
}

Verdict settle_verdict(const Findings& f, Schedule schedule, Instant now) {
    std::optional<Instant> newest;
    if (f.newest)
        if (auto t = parse_rfc3339(*f.newest)) newest = *t;
    const bool stale = newest && whole_seconds_between(*newest, now) > stale_after(schedule);
    double share = 0;
    bool missing_finding = false;
    if (f.tracked > 0) {
        share = static_cast<double>(f.missing) / static_cast<double>(f.tracked);
        missing_finding = share > MISSING_SHARE_LIMIT;
    }

    if (f.changed == 0 && !stale && !missing_finding)
        return {CheckStatus::ok, "Всё в порядке: " + std::to_string(f.files_scanned) +
                                     " файлов, проверено выборочно " +
                                     std::to_string(f.files_sampled)};

    std::string message;
    auto piece = [&](const std::string& p) {
        if (!message.empty()) message += "; ";
        message += p;
    };
    if (stale)
        piece("самый свежий файл в бэкапе от " + format_date_dmy(*newest) +
              " — дольше ожидаемого периода");
    if (f.changed > 0) piece(changed_piece(f.changed));
    if (missing_finding)
        piece("пропало " + std::to_string(f.missing) + " из " + std::to_string(f.tracked) +
              " ранее отслеженных файлов (" + percent_text(share) + "%)");
    return {f.changed > 0 ? CheckStatus::error : CheckStatus::warning, std::move(message)};
}

std::expected<void, std::string> run_check(CheckEnv& env, std::string_view backup_id) {
    // Registered before the wait for the lock, so that a check still waiting can be stopped.
    const CheckStops::Ticket ticket =
        env.stops ? env.stops->enter(std::string(backup_id)) : CheckStops::Ticket{};
    std::optional<Backup> backup;
    std::optional<ProgressReporter> progress;
    std::optional<CheckOutcome> outcome;
    {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
        auto loaded = load_backup(*guard, backup_id);
        if (!loaded || !*loaded) return {};
        backup = std::move(**loaded);
        progress.emplace(env.announcer, *backup, env.progress_interval);
        if (!ticket.stop_requested())
            outcome = examine_and_record(*guard, *backup, env, RunControl{*progress, ticket});
    }
    if (!outcome) {
        progress->end(true);
        return {};
    }
    announce_check(*outcome, *backup, env.announcer);
    progress->end(false);
    if (outcome->failure) return std::unexpected(outcome->message);
    return {};
}

}  // namespace talmira
