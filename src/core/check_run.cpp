#include "core/check_run.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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
    if (r) return o;
    if (!o.failure) {
        fail(o, r.error());
        r = record_check(db, o, backup);
    }
    o.unrecorded = !r;
    return o;
}

// A run's progress and its stop request, as it goes.
struct RunControl {
    ProgressReporter& progress;
    CheckStops::Ticket& ticket;
};

// What the run reads, in this order: the files reported changed at an earlier check, the
// sample of known files, then files that came back and new files up to NEW_FILES_PER_CHECK
// (those that may be a vanished file moved elsewhere first).
struct ReadPlan {
    std::vector<const KnownFile*> suspects;
    std::vector<const KnownFile*> sample;
    std::vector<const KnownFile*> returning;
    std::vector<const FileEntry*> fresh;
};

ReadPlan plan_reads(const SortedFiles& files, const Fingerprints& rows) {
    ReadPlan plan;
    const std::vector<bool> in_sample =
        choose_sample(files.known, sample_size(static_cast<std::int64_t>(files.known.size())));
    for (std::size_t i = 0; i < files.known.size(); ++i) {
        if (files.known[i].stored->changed_hash)
            plan.suspects.push_back(&files.known[i]);
        else if (in_sample[i])
            plan.sample.push_back(&files.known[i]);
    }
    std::int64_t budget = NEW_FILES_PER_CHECK;
    for (const KnownFile& r : files.returning) {
        if (budget-- <= 0) break;
        plan.returning.push_back(&r);
    }
    std::unordered_set<std::uint64_t> away_sizes;
    for (const auto* keys : {&files.vanished, &files.kept})
        for (const auto& key : *keys)
            if (auto row = rows.find(key); row != rows.end() && row->second.size > 0)
                away_sizes.insert(static_cast<std::uint64_t>(row->second.size));
    std::vector<const FileEntry*> fresh(files.fresh.begin(), files.fresh.end());
    std::stable_partition(fresh.begin(), fresh.end(),
                          [&](const FileEntry* e) { return away_sizes.contains(e->size); });
    for (const FileEntry* e : fresh) {
        if (budget-- <= 0) break;
        plan.fresh.push_back(e);
    }
    return plan;
}

// The files a run reads, counted for its progress.
CheckProgress planned_reads(const ReadPlan& plan) {
    CheckProgress planned{.phase = CheckPhase::hashing};
    const auto add = [&](const FileEntry& e) {
        ++planned.files_planned;
        planned.bytes_planned += e.size;
    };
    for (const auto* list : {&plan.suspects, &plan.sample, &plan.returning})
        for (const KnownFile* k : *list) add(*k->entry);
    for (const FileEntry* e : plan.fresh) add(*e);
    return planned;
}

// A read that failed: what it means for the file and for the verdict.
struct ReadFailures {
    std::int64_t device = 0;
    std::int64_t refused_known = 0;
};

// One vanished row and the new files that have its size and fingerprint.
struct AwayRow {
    const std::string* key = nullptr;
    int rows = 0;   // vanished rows with this size and fingerprint
    int found = 0;  // new files with this size and fingerprint
    const FileEntry* entry = nullptr;
};

std::string size_and_hash(std::uint64_t size, std::string_view hash) {
    return std::to_string(size) + ':' + std::string(hash);
}

// Everything between loading the backup and the end of recording: the lock is held
// throughout. Nothing is written until every file has been looked at; then all of it in one
// transaction. None when the run was stopped: then nothing is written at all.
std::optional<CheckOutcome> examine_and_record(const Db::Guard& db, const Backup& backup,
                                               const CheckEnv& env, const RunControl& run) {
    std::string started_at = now_rfc3339();
    run.progress.report({.phase = CheckPhase::walking}, true);
    const std::filesystem::path folder = path_from_utf8(backup.path);
    // Records an outcome unless a stop came first; once recording begins, no stop counts.
    const auto finish = [&](CheckOutcome o,
                            const FingerprintWrites& w = {}) -> std::optional<CheckOutcome> {
        if (!run.ticket.begin_recording()) return std::nullopt;
        return record(db, std::move(o), backup, w);
    };
    const auto fixed = [&](CheckStatus status, std::string_view message) {
        return finish(path_outcome(backup, started_at, status, message));
    };

    // Two separate looks, on purpose: "gone" and "not a folder" are different verdicts, and
    // the second look sees a folder that was replaced in between.
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status))
        return fixed(CheckStatus::error, kUnreachablePathMessage);
    const auto again = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::is_directory(again))
        return fixed(CheckStatus::error, kNotAFolderMessage);
    // The folder this check is about: whatever it sees once another stands at that path (the
    // disk unplugged, the folder renamed or unmounted) is not about the backup.
    const std::optional<platform::FileId> root = platform::file_id(folder);
    if (!root) return fixed(CheckStatus::error, kUnreachablePathMessage);
    const auto same_root = [&] { return platform::file_id(folder) == root; };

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
    if (!same_root()) return fixed(CheckStatus::error, kFolderVanishedMessage);
    if (inventory.files.empty()) return fixed(CheckStatus::warning, kEmptyFolderMessage);

    CheckOutcome o;
    o.backup_id = backup.id;
    o.started_at = started_at;
    o.files_scanned = static_cast<std::int64_t>(inventory.files.size());
    o.newest_file_at = newest_mtime(inventory.files);

    // Told at once: with many files, reading and sorting what is stored takes a moment.
    run.progress.report({.phase = CheckPhase::comparing}, true);
    const auto rows = load_fingerprints(db, backup.id);
    auto stored_volume = load_root_volume(db, backup.id);
    if (!rows || !stored_volume) {
        fail(o, !rows ? rows.error() : stored_volume.error());
        o.finished_at = now_rfc3339();
        return finish(std::move(o));
    }
    const SortedFiles files = sort_files(inventory, *rows);
    const std::string volume = std::to_string(root->volume);
    const bool many_away = files.tracked > 0 && static_cast<double>(files.vanished.size()) /
                                                        static_cast<double>(files.tracked) >
                                                    MISSING_SHARE_LIMIT;
    // Another disk at the mount point, or the folder it leaves behind: nothing here is about
    // the backup, and its fingerprints wait for it unchanged.
    if (many_away && *stored_volume && **stored_volume != volume)
        return fixed(CheckStatus::warning, kDiskNotConnectedMessage);

    const ReadPlan plan = plan_reads(files, *rows);
    CheckProgress counted = planned_reads(plan);
    run.progress.report(counted);

    FingerprintWrites w;
    w.seen_at = started_at;
    std::deque<std::string> hashes;  // owned here, viewed by the writes
    std::vector<std::string_view> vanished(files.vanished.begin(), files.vanished.end());
    ReadFailures failures;
    std::int64_t read_ok = 0, sample_read = 0;
    bool root_lost = false;

    // Reads one planned file and counts it as done, whatever the outcome, so the figures end
    // at the planned totals. None when the run must end here (stopped, or the folder is gone);
    // otherwise the content, or the failure to pass on.
    const auto read =
        [&](const FileEntry& e) -> std::optional<std::expected<FileContent, FileError>> {
        const std::uint64_t before = counted.bytes_done;
        auto content = env.read_content(folder, e, [&](std::uint64_t bytes) {
            CheckProgress now = counted;
            now.bytes_done = before + std::min(bytes, e.size);
            run.progress.report(now);
            return !run.ticket.stop_requested();
        });
        ++counted.files_done;
        counted.bytes_done = before + e.size;
        run.progress.report(counted);
        if (run.ticket.stop_requested()) return std::nullopt;
        if (!content && content.error().kind != platform::ReadFailure::refused && !same_root()) {
            root_lost = true;
            return std::nullopt;
        }
        // Written while it was read: the read belongs to no settled content, and the file
        // is taken up again at a later check.
        if (content && (content->size != e.size || content->mtime != e.mtime))
            return std::unexpected(
                FileError{"written while it was read", platform::ReadFailure::stopped});
        return content;
    };
    // A failed read of a file the store knows (its content was read before).
    const auto known_failed = [&](const KnownFile& k, const FileError& error) {
        switch (error.kind) {
            case platform::ReadFailure::gone:
                // A file that came back and went again was counted when it first went.
                if (!k.stored->vanished_at) vanished.push_back(*k.stored_key);
                break;
            case platform::ReadFailure::device:
                ++failures.device;
                o.unreadable_files.push_back(k.entry->rel_path);
                break;
            case platform::ReadFailure::refused:
                ++failures.refused_known;
                o.unreadable_files.push_back(k.entry->rel_path);
                break;
            case platform::ReadFailure::stopped:
                break;  // being written: present, left as it is
        }
    };
    const auto save = [&](const FileEntry& e, std::string hash) {
        hashes.push_back(std::move(hash));
        w.saves.push_back({e.rel_path, e.size, e.mtime, hashes.back()});
    };
    const auto mark_changed = [&](const FileEntry& e, std::string hash) {
        o.changed_files.push_back(e.rel_path);
        hashes.push_back(std::move(hash));
        w.changed.push_back({e.rel_path, hashes.back()});
    };
    // A known or returning file read now, against its stored fingerprint.
    const auto compare = [&](const KnownFile& k, FileContent content) {
        const FileEntry& e = *k.entry;
        const StoredFingerprint& stored = *k.stored;
        if (is_unexpected_change(stored.mtime, stored.hash, e.mtime, content.hash))
            mark_changed(e, std::move(content.hash));
        else
            save(e, std::move(content.hash));
    };

    // Rows under the lossy keys of earlier versions take their file's key, read or not.
    for (const auto* list : {&files.known, &files.returning})
        for (const KnownFile& k : *list)
            if (k.renamed()) w.renames.emplace_back(*k.stored_key, k.entry->rel_path);

    for (const auto* list : {&plan.suspects, &plan.sample, &plan.returning}) {
        for (const KnownFile* k : *list) {
            if (run.ticket.stop_requested()) return std::nullopt;
            auto content = read(*k->entry);
            if (!content) {
                if (root_lost) return fixed(CheckStatus::error, kFolderVanishedMessage);
                return std::nullopt;
            }
            if (!*content) {
                known_failed(*k, content->error());
                continue;
            }
            ++read_ok;
            if (list == &plan.sample) ++sample_read;
            compare(*k, std::move(**content));
        }
    }

    // New files read, by size and fingerprint, to find the vanished files that only moved.
    std::vector<std::pair<const FileEntry*, std::string>> fresh_read;
    for (const FileEntry* e : plan.fresh) {
        if (run.ticket.stop_requested()) return std::nullopt;
        auto content = read(*e);
        if (!content) {
            if (root_lost) return fixed(CheckStatus::error, kFolderVanishedMessage);
            return std::nullopt;
        }
        if (!*content) {
            // A file that was never read is not yet part of what is verified: it is listed,
            // and the verdict does not change, unless the device failed.
            const auto kind = content->error().kind;
            if (kind == platform::ReadFailure::device) ++failures.device;
            if (kind == platform::ReadFailure::device || kind == platform::ReadFailure::refused)
                o.unreadable_files.push_back(e->rel_path);
            continue;
        }
        ++read_ok;
        fresh_read.emplace_back(e, std::move((*content)->hash));
    }

    run.progress.report(counted, true);
    if (run.ticket.stop_requested()) return std::nullopt;
    if (!same_root()) return fixed(CheckStatus::error, kFolderVanishedMessage);

    // A new file with the size and fingerprint of exactly one vanished row, and the only one
    // with them, is that file moved: its row goes to the new path. Empty files say nothing.
    std::unordered_map<std::string, AwayRow> away;
    const auto add_away = [&](std::string_view key) {
        const auto row = rows->find(std::string(key));
        if (row == rows->end() || row->second.size <= 0) return;
        AwayRow& a =
            away[size_and_hash(static_cast<std::uint64_t>(row->second.size), row->second.hash)];
        ++a.rows;
        a.key = &row->first;
    };
    for (auto key : vanished) add_away(key);
    for (const auto& key : files.kept) add_away(key);
    for (const auto& [e, hash] : fresh_read)
        if (e->size > 0)
            if (auto a = away.find(size_and_hash(e->size, hash)); a != away.end()) {
                ++a->second.found;
                a->second.entry = e;
            }
    std::unordered_set<std::string_view> moved_away;
    for (const auto& [_, a] : away) {
        if (a.rows != 1 || a.found != 1) continue;
        o.moved_files.emplace_back(a.entry->rel_path, *a.key);
        moved_away.insert(*a.key);
        w.deletes.push_back(*a.key);
    }
    std::erase_if(vanished, [&](std::string_view key) { return moved_away.contains(key); });
    for (auto& [e, hash] : fresh_read) save(*e, std::move(hash));

    // Rows of files away for longer than they are kept go now.
    const Instant now = now_instant();
    for (const auto& key : files.kept) {
        if (moved_away.contains(key)) continue;
        const auto& since = rows->at(key).vanished_at;
        const auto at = since ? parse_rfc3339(*since) : std::unexpected(std::string());
        if (!at || whole_seconds_between(*at, now) > VANISHED_KEPT_SECONDS)
            w.deletes.push_back(key);
    }
    w.deletes.insert(w.deletes.end(), files.superseded.begin(), files.superseded.end());
    w.vanished = vanished;

    // Rows inside folders that could not be listed are kept, like every row not deleted.
    o.unreadable_files.insert(o.unreadable_files.end(), files.unlisted.begin(),
                              files.unlisted.end());
    o.missing_files.assign(vanished.begin(), vanished.end());

    Findings f;
    f.files_scanned = o.files_scanned;
    f.tracked = files.tracked;
    f.changed = static_cast<std::int64_t>(o.changed_files.size());
    f.missing = static_cast<std::int64_t>(vanished.size());
    f.files_sampled = read_ok;
    f.newest = newest_mtime(inventory.files, format_rfc3339(now));
    f.device_errors = failures.device;
    f.refused_known = failures.refused_known;
    f.sample_unread = !plan.sample.empty() && sample_read == 0;
    Verdict v = settle_verdict(f, backup.schedule, now);
    o.finished_at = now_rfc3339();
    o.status = v.status;
    o.message = std::move(v.message);
    o.files_sampled = f.files_sampled;
    o.files_changed_unexpectedly = f.changed;
    o.files_missing = f.missing;
    o.files_unreadable = static_cast<std::int64_t>(o.unreadable_files.size());
    // The volume of a folder whose files are mostly there is the backup's: an unplugged disk
    // is recognised against it later.
    if (!many_away) o.root_volume = volume;
    return finish(std::move(o), w);
}

}  // namespace

std::string changed_piece(std::int64_t changed) {
    return std::to_string(changed) +
           " файл(ов) изменились без изменения даты — похоже на повреждение данных";
}

std::string device_errors_piece(std::int64_t files) {
    return std::to_string(files) +
           " файл(ов) не удалось прочитать из-за ошибки диска — возможно, он выходит из строя";
}

std::string refused_piece(std::int64_t files) {
    return std::to_string(files) +
           " файл(ов), прочитанных раньше, сейчас не читаются — нет доступа или файл занят "
           "другой программой";
}

bool says_folder_absent(std::string_view message) {
    return message == kUnreachablePathMessage || message == kFolderVanishedMessage ||
           message == kDiskNotConnectedMessage;
}

std::expected<FileContent, FileError> read_inventory_file(const std::filesystem::path& folder,
                                                          const FileEntry& entry,
                                                          const ReadProgress& on_read) {
    return read_file_content(folder, entry.relative, entry.id, on_read);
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
    const bool problem = f.changed > 0 || f.device_errors > 0;
    const bool worth_a_look = stale || missing_finding || f.refused_known > 0 || f.sample_unread;

    if (!problem && !worth_a_look)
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
    if (f.device_errors > 0) piece(device_errors_piece(f.device_errors));
    if (f.refused_known > 0) piece(refused_piece(f.refused_known));
    if (missing_finding)
        piece("пропало " + std::to_string(f.missing) + " из " + std::to_string(f.tracked) +
              " ранее отслеженных файлов (" + percent_text(share) + "%)");
    // Said only when nothing above explains it (the sample vanished while the folder stayed).
    if (f.sample_unread && message.empty()) piece(std::string(kSampleUnreadPiece));
    return {problem ? CheckStatus::error : CheckStatus::warning, std::move(message)};
}

std::expected<CheckEnd, std::string> run_check(CheckEnv& env, std::string_view backup_id) {
    // Registered before the wait for the lock, so that a check still waiting can be stopped.
    CheckStops::Ticket ticket =
        env.stops ? env.stops->enter(std::string(backup_id)) : CheckStops::Ticket{};
    CheckEnd end;
    std::optional<ProgressReporter> progress;
    std::optional<CheckOutcome> outcome;
    {
        auto guard = env.db.lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockMessage));
        auto loaded = load_backup(*guard, backup_id);
        if (!loaded || !*loaded) return end;
        end.backup = std::move(**loaded);
        progress.emplace(env.announcer, *end.backup, env.progress_interval);
        if (!ticket.stop_requested())
            outcome = examine_and_record(*guard, *end.backup, env, RunControl{*progress, ticket});
    }
    if (!outcome) {
        progress->end(true);
        end.stopped = true;
        return end;
    }
    announce_check(*outcome, *end.backup, env.announcer, env.unrecorded.get());
    progress->end(false);
    if (outcome->failure) return std::unexpected(outcome->message);
    return end;
}

}  // namespace talmira
