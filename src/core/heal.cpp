#include "core/heal.h"

#include <numeric>
#include <system_error>

#include "base/hex.h"
#include "base/time.h"
#include "base/utf8.h"
#include "core/check_progress.h"
#include "core/good_copies.h"
#include "core/hashing.h"
#include "core/run_worker.h"
#include "core/wire.h"
#include "platform/restore_file.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;

std::string named(std::string_view rel_path) {
    return "«" + std::string(rel_path) + "»: ";
}

std::string write_failure_text(const platform::WriteError& e) {
    switch (e.kind) {
        case platform::WriteFailure::no_access:
            return "папка недоступна для записи (" + e.message + ")";
        case platform::WriteFailure::no_space:
            return "на диске нет места (" + e.message + ")";
        case platform::WriteFailure::in_use:
            return "файл занят другой программой (" + e.message + ")";
        case platform::WriteFailure::other:
            break;
    }
    return "не удалось записать (" + e.message + ")";
}

// The native path of a stored key below `root`, or none for a key that does not spell its
// names (an escaped one: see make_rel_path) or that climbs out of the folder.
std::optional<fs::path> below(const fs::path& root, std::string_view rel_path) {
    if (rel_path.empty() || rel_path.find("//") != std::string_view::npos) return std::nullopt;
    fs::path p = root;
    for (const auto& part : path_from_utf8(rel_path)) {
        if (part == ".." || part == "." || part.has_root_path()) return std::nullopt;
        p /= part;
    }
    return p;
}

// True when every folder between `root` and `file` is a folder, not a link to one: the
// restored file goes where the check found the damaged one, and nowhere else.
bool folders_are_real(const fs::path& root, const fs::path& file) {
    std::error_code ec;
    for (fs::path at = file.parent_path(); at != root && at.has_relative_path();
         at = at.parent_path()) {
        const auto st = fs::symlink_status(at, ec);
        if (ec || !fs::is_directory(st)) return false;
        if (at == at.parent_path()) break;
    }
    return true;
}

// A name for the damaged file in the keeping folder that nothing holds yet.
fs::path free_name(const fs::path& wanted) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(wanted, ec))) return wanted;
    for (int n = 2;; ++n) {
        fs::path next = wanted;
        next += "." + std::to_string(n);
        if (!fs::exists(fs::symlink_status(next, ec))) return next;
    }
}

struct HealContext {
    const fs::path& root;
    std::string_view day;  // the keeping folder's date
    const std::function<bool()>& stopping;
    const std::function<void(std::uint64_t bytes)>& on_bytes;
};

// How one file went: put right from a copy, not put right, or stopped part-way (untouched).
struct FileResult {
    std::optional<HealedFile> healed;
    std::optional<UnhealedFile> failed;
};

FileResult heal_file(const HealContext& c, const DamagedFile& d) {
    const auto miss = [&](HealMiss why, std::string text) {
        return FileResult{std::nullopt, UnhealedFile{d.rel_path, why, named(d.rel_path) + text}};
    };
    if (d.copies.empty()) return miss(HealMiss::no_copy, "верной копии среди бэкапов нет");
    const auto target = below(c.root, d.rel_path);
    if (!target || !folders_are_real(c.root, *target))
        return miss(HealMiss::cannot_write, "путь к файлу изменился — восстановите его вручную");
    const auto mtime = parse_stored_time(d.mtime);
    const auto good = digest_from_hex(d.hash);
    if (!mtime || !good)
        return miss(HealMiss::cannot_write, "сохранённые сведения о файле неполны");

    bool copy_changed = false;
    std::optional<std::string> read_error;
    for (const GoodCopy& copy : d.copies) {
        const fs::path copy_root = path_from_utf8(copy.backup_path);
        const auto copy_file = below(copy_root, copy.rel_path);
        if (!copy_file) continue;
        auto out = platform::ReplacementFile::create_beside(*target);
        if (!out) return miss(HealMiss::cannot_write, write_failure_text(out.error()));
        std::optional<platform::WriteError> write_error;
        std::uint64_t bytes = 0;
        // One read of the copy fingerprints it and writes the replacement.
        auto read = pass_file_content(copy_root, copy_file->lexically_relative(copy_root),
                                      std::nullopt, [&](std::span<const std::byte> block) {
                                          if (auto w = out->write(block); !w) {
                                              write_error = std::move(w.error());
                                              return false;
                                          }
                                          bytes += block.size();
                                          c.on_bytes(bytes);
                                          return !c.stopping();
                                      });
        if (write_error) return miss(HealMiss::cannot_write, write_failure_text(*write_error));
        if (!read && read.error().kind == platform::ReadFailure::stopped) return {};
        if (!read) {
            read_error = read.error().message;
            continue;
        }
        if (digest_from_hex(read->hash) != good) {
            copy_changed = true;
            continue;
        }
        if (auto f = out->finish({mtime->seconds, mtime->nanos}); !f)
            return miss(HealMiss::cannot_write, write_failure_text(f.error()));
        // The damaged file is kept under a second name before the restored one takes its
        // path: a kill in between leaves the damaged file where it was.
        std::error_code ec;
        std::optional<fs::path> kept;
        if (fs::is_regular_file(fs::symlink_status(*target, ec))) {
            kept = free_name(c.root / std::string(kDamagedFolder) / std::string(c.day) /
                             target->lexically_relative(c.root));
            if (auto k = platform::keep_aside(*target, *kept); !k)
                return miss(HealMiss::cannot_write, "повреждённый файл не удалось отложить: " +
                                                        write_failure_text(k.error()));
        }
        if (auto placed = out->put_in_place(*target); !placed) {
            if (kept) fs::remove(*kept, ec);
            return miss(HealMiss::cannot_write, write_failure_text(placed.error()));
        }
        return {HealedFile{d.rel_path, copy}, std::nullopt};
    }
    if (copy_changed)
        return miss(HealMiss::copies_changed, "копия тоже изменилась — восстановить не из чего");
    return miss(HealMiss::cannot_read,
                "копию не удалось прочитать" + (read_error ? " (" + *read_error + ")" : ""));
}

// The backup as a recorded heal or accept left it.
void take_verdict(Backup& backup, const Verdict& verdict) {
    backup.last_status = verdict.status;
    backup.last_message = verdict.message;
    backup.last_reasons = verdict.reasons;
}

// A recorded heal or accept, told as a check is, without a notification: the page reloads
// the backup, and the listener (pings, metrics) hears the verdict said anew.
void tell_settled(CheckEnv& env, const Backup& backup, const CheckRun& entry) {
    try {
        env.announcer.emit_event(kBackupCheckedEvent, dump_compact(Json(backup.id)));
    } catch (...) {
    }
    if (!env.listener) return;
    CheckOutcome o;
    o.run = entry;
    o.run.message = backup.last_message.value_or("");
    env.listener->run_ended(backup, &o, {});
}

// What a heal's worker works through and hands back: touched by the worker only inside
// while_wanted once the heal has begun to watch it.
struct HealWork {
    HealWork(std::vector<DamagedFile> files, fs::path folder, std::string date)
        : damaged(std::move(files)), root(std::move(folder)), day(std::move(date)) {}
    const std::vector<DamagedFile> damaged;
    const fs::path root;
    const std::string day;
    HealReport report;
    std::optional<std::string> current;  // the file being put right
};

}  // namespace

std::expected<CheckEnd, Failure> drive_heal(CheckEnv& env, const RunTurn& turn) {
    CheckEnd end;
    std::vector<DamagedFile> damaged;
    const auto store_failed = [](const std::string& message) {
        return std::unexpected(
            Failure{Reason::store_failed, std::string(kStoreFailedMessage) + message});
    };
    {
        auto guard = env.db.lock();
        if (!guard)
            return std::unexpected(
                Failure{Reason::internal_fault, std::string(kPoisonedLockMessage)});
        auto loaded = load_backup(*guard, turn.backup_id);
        if (!loaded) return store_failed(loaded.error());
        if (!*loaded) return end;
        end.backup = std::move(**loaded);
        auto found = find_damaged_files(*guard, turn.backup_id,
                                        turn.heal ? std::span<const std::string>(turn.heal->paths)
                                                  : std::span<const std::string>());
        if (!found) return store_failed(found.error());
        damaged = std::move(*found);
    }
    ProgressReporter progress(env.announcer, *end.backup, env.progress_interval);
    if (env.left_behind->holds(turn.backup_id)) {
        // An earlier run still waits on this backup's storage: another would only block
        // beside it.
        progress.end(false);
        return std::unexpected(
            Failure{Reason::still_not_answering, std::string(kStillNotAnsweringMessage)});
    }
    const std::string started_at = now_rfc3339();
    auto work = std::make_shared<HealWork>(std::move(damaged), path_from_utf8(end.backup->path),
                                           started_at.substr(0, 10));
    CheckProgress planned{.phase = CheckPhase::healing,
                          .files_planned = static_cast<std::int64_t>(work->damaged.size())};
    for (const auto& d : work->damaged)
        planned.bytes_planned += static_cast<std::uint64_t>(std::max<std::int64_t>(d.size, 0));
    progress.report(planned, true);

    // The copies and the backup may be on storage that stops answering: the files are read
    // and written on a worker the heal can leave behind (run_worker.h).
    auto worker =
        std::make_shared<RunWorker>(end.backup->id, env.left_behind, turn.ticket.stop_signal());
    RunWorker::start(worker, [work, &progress, planned](RunWorker& w) {
        w.at_storage(true);
        CheckProgress now = planned;
        std::uint64_t bytes_before = 0;
        const std::function<bool()> stopping = [&] { return w.stopping(); };
        const std::function<void(std::uint64_t)> on_bytes = [&](std::uint64_t bytes) {
            w.tick();
            now.bytes_done = bytes_before + bytes;
            w.while_wanted([&] { progress.report(now); });
        };
        const HealContext context{work->root, work->day, stopping, on_bytes};
        for (const auto& d : work->damaged) {
            if (w.stopping()) break;
            w.while_wanted([&] { work->current = d.rel_path; });
            FileResult r = heal_file(context, d);
            if (!r.healed && !r.failed) break;  // stopped part-way
            bytes_before += static_cast<std::uint64_t>(std::max<std::int64_t>(d.size, 0));
            ++now.files_done;
            now.bytes_done = bytes_before;
            w.tick();
            w.while_wanted([&] {
                if (r.healed)
                    work->report.healed.push_back(std::move(*r.healed));
                else
                    work->report.failed.push_back(std::move(*r.failed));
                work->current.reset();
                progress.report(now);
            });
        }
    });
    const WatchEnd watched = worker->watch({.stall_limit = env.stall_limit, .stop_asked = [&] {
                                                return turn.ticket.stop_requested();
                                            }});
    // Left behind, the worker no longer touches the report (while_wanted refuses).
    HealReport report = std::move(work->report);
    if (watched == WatchEnd::stalled && work->current)
        report.failed.push_back({*work->current, HealMiss::cannot_read,
                                 "«" + *work->current + "»: " + std::string(kHealStalledPiece)});
    report.stopped = turn.ticket.stop_requested();

    if (!report.healed.empty()) {
        std::optional<std::string> failure;
        {
            auto guard = env.db.lock();
            if (!guard) {
                progress.end(report.stopped);
                return std::unexpected(
                    Failure{Reason::internal_fault, std::string(kPoisonedLockMessage)});
            }
            // What was put in place is there whether or not the user has asked to stop.
            (void)turn.ticket.begin_recording();
            auto recorded = record_heal(*guard, *end.backup, started_at, report.healed,
                                        static_cast<std::int64_t>(report.failed.size()));
            if (recorded) {
                report.entry = recorded->entry;
                take_verdict(*end.backup, recorded->verdict);
            } else {
                failure = recorded.error();
            }
        }
        if (failure) {
            // The files are right on the disk; the next check reads them and finds them so.
            progress.end(report.stopped);
            return store_failed(*failure);
        }
        tell_settled(env, *end.backup, *report.entry);
    }
    progress.end(report.stopped);
    end.stopped = report.stopped;
    end.heal = std::move(report);
    return end;
}

std::expected<CheckEnd, Failure> drive_accept(CheckEnv& env, const RunTurn& turn) {
    CheckEnd end;
    HealReport report;
    {
        auto guard = env.db.lock();
        if (!guard)
            return std::unexpected(
                Failure{Reason::internal_fault, std::string(kPoisonedLockMessage)});
        auto loaded = load_backup(*guard, turn.backup_id);
        if (!loaded)
            return std::unexpected(
                Failure{Reason::store_failed, std::string(kStoreFailedMessage) + loaded.error()});
        if (!*loaded) return end;
        end.backup = std::move(**loaded);
        if (!turn.ticket.begin_recording()) {
            end.stopped = true;
            return end;
        }
        auto recorded = record_accept(*guard, *end.backup, turn.heal ? *turn.heal : HealRequest{});
        if (!recorded)
            return std::unexpected(
                Failure{Reason::store_failed, std::string(kStoreFailedMessage) + recorded.error()});
        report.accepted = std::move(recorded->accepted);
        if (recorded->record) {
            report.entry = recorded->record->entry;
            take_verdict(*end.backup, recorded->record->verdict);
        }
    }
    if (report.entry) {
        tell_settled(env, *end.backup, *report.entry);
    }
    end.heal = std::move(report);
    return end;
}

}  // namespace talmira
