/*
 * Settles a backup's damaged files, either by restoring them from good copies or by taking their
 * present content as right. Both commands look the backup up first, then hand the work to a
 * CheckRunner and read the outcome from the CheckEnd it returns. The runner lives in an inner
 * block, so it is gone before pings.finish() is called, and the outcome is printed after that.
 * Results go to standard output, refusals and notices to standard error through say.
 */
#include "cli/heal.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/reports.h"
#include "core/check_runner.h"
#include "core/commands.h"
#include "core/count_text.h"
#include "core/good_copies.h"
#include "core/heal.h"

namespace talmira::cli {
namespace {

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string files_word(std::size_t n) {
    return talmira::count_text(static_cast<long long>(n), "файл", "файла", "файлов");
}

// "из N файла", "из N файлов": after "из", one file (but not eleven) is "файла".
std::string of_files(std::size_t n) {
    return "из " + talmira::of_count_text(static_cast<long long>(n), "файла", "файлов");
}

std::string line_of(std::string_view backup_name, std::string_view words) {
    return verdict_line(backup_name, {}, words) + "\n";
}

// The code of a heal: nothing left damaged, some file with no good copy, or some file that
// could not be put right for another reason (the folder, the disk, a copy that cannot be read).
int heal_exit_code(const std::vector<UnhealedFile>& failed) {
    // Starts from all in order and keeps the graver code file by file: one file with no copy and
    // one that failed for another reason give kExitProblem (2), not 3. An empty list gives 0.
    int code = kExitOk;
    for (const auto& f : failed)
        code =
            graver_exit_code(code, f.why == HealMiss::no_copy || f.why == HealMiss::copies_changed
                                       ? kExitProblem
                                       : kExitCouldNotRun);
    return code;
}

int dry_run(const Invocation& call, Db& db, const Backup& backup) {
    // Starts out holding the poisoned-lock message, so a lock that cannot be had ends in the same
    // refusal as a failed lookup. The guard lives only as long as the if below, so the database is
    // not held while the answer is built and printed.
    std::expected<std::vector<DamagedFile>, std::string> damaged =
        std::unexpected(std::string(kPoisonedLockMessage));
    if (auto guard = db.lock()) damaged = find_damaged_files(*guard, backup.id);
    if (!damaged) {
        say("повреждённые файлы не прочитаны: " + damaged.error());
        return kExitCouldNotRun;
    }
    // The JSON and the text are gathered in one pass, so the exit code is the same in either form.
    // One file without a copy is enough for kExitProblem, even when all the others can be
    // restored.
    int code = kExitOk;
    Json files = Json::array();
    std::string text;
    std::size_t restorable = 0;
    for (const auto& d : *damaged) {
        Json copies = Json::array();
        for (const auto& c : d.copies)
            copies.push_back(Json{{"backup_id", c.backup_id},
                                  {"backup_name", c.backup_name},
                                  {"rel_path", c.rel_path}});
        files.push_back(Json{{"path", d.rel_path}, {"copies", std::move(copies)}});
        if (d.copies.empty()) {
            text += "  " + d.rel_path + ": верной копии среди бэкапов нет\n";
            code = kExitProblem;
        } else {
            // The text names the first copy only; the JSON lists them all.
            text += "  " + d.rel_path + " ← " + copy_text(d.copies.front()) + "\n";
            ++restorable;
        }
    }
    if (call.json) {
        out(dump_compact(Json{{"backup_id", backup.id}, {"files", std::move(files)}}) + "\n");
    } else if (damaged->empty()) {
        out(line_of(backup.name, "Повреждённых файлов нет"));
    } else {
        out(line_of(backup.name, "Можно восстановить " + talmira::digits_text(restorable) + " " +
                                     of_files(damaged->size()) + " (ничего не изменено)") +
            text);
    }
    return code;
}

}  // namespace

int run_heal(const Invocation& call, Opened& opened) {
    Db& db = *opened.db;
    // Needs at least one target in the call: the index is not checked here.
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) {
        say(backup.error().text);
        return backup.error().code;
    }
    if (call.dry_run) return dry_run(call, db, *backup);

    ProgressLine line(stderr, stderr_is_terminal(), terminal_columns());
    RunReports pings(db);
    CheckEnv env{db, line, opened.file};
    env.listener = pings.listener();
    // Called while the run waits for another program. The progress line is cleared first, so that
    // the notice does not land on a half-drawn one. The lambda holds `line` and `backup` by
    // reference, so both are declared outside the runner's block.
    env.on_waiting_elsewhere = [&](std::string_view) {
        line.clear();
        say(backup->name +
            ": этот бэкап сейчас проверяет другая программа — жду, пока она закончит "
            "(Ctrl-C — не ждать)");
    };
    catch_stop_requests();
    std::expected<CheckEnd, Failure> end = std::unexpected(Failure{});
    {
        CheckRunner runner(env);
        std::atomic<bool> done{false};
        // runner.run blocks this thread, so a second one looks for a stop every 50 ms and passes
        // it on. It asks again on each turn until the run ends, so a request made before the
        // runner is ready for it is followed by another.
        std::thread relay([&] {
            while (!done) {
                if (stop_requested()) (void)runner.stops().request_stop(backup->id);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        end = runner.run(RunKind::heal, backup->id);
        // The relay uses `runner` and `done` by reference, so it has to be joined before the block
        // ends; destroying a thread still joinable would end the program. The join can take about
        // one 50 ms turn.
        done = true;
        relay.join();
    }
    line.clear();
    pings.finish();
    if (!end) {
        say(backup->name + ": " + end.error().message);
        return end.error().reason == Reason::busy_elsewhere ? kExitBusy : kExitCouldNotRun;
    }
    // A run may end without a failure and still have no backup, so this is tested before the
    // report is read.
    if (!end->backup) {
        say(backup->name + ": бэкап удалён, пока ждал своей очереди");
        return kExitCouldNotRun;
    }
    // A run that brought no heal report counts as one with nothing healed and nothing failed.
    const HealReport report = end->heal.value_or(HealReport{});
    if (call.json) {
        out(dump_compact(*answer_of_heal(end)) + "\n");
    } else if (report.healed.empty() && report.failed.empty() && !report.stopped) {
        // A stopped run is kept out of this branch: it may have ended before it reached any file,
        // and so cannot say that nothing is damaged.
        out(line_of(backup->name, "Повреждённых файлов нет"));
    } else {
        std::string text =
            line_of(backup->name, "Восстановлено из копий: " + files_word(report.healed.size()));
        for (const auto& h : report.healed)
            text += "  " + h.rel_path + " ← " + copy_text(h.from) + "\n";
        if (!report.failed.empty()) text += "Не восстановлено:\n";
        for (const auto& f : report.failed) text += "  " + f.message + "\n";
        out(text);
    }
    // Tested before the failed files, so a stopped heal exits with 130 even when some files could
    // not be restored.
    if (report.stopped) {
        say("остановлено — восстановленные файлы на месте, остальные не тронуты");
        return kExitInterrupted;
    }
    return heal_exit_code(report.failed);
}

int run_accept(const Invocation& call, Opened& opened) {
    Db& db = *opened.db;
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) {
        say(backup.error().text);
        return backup.error().code;
    }
    // The first target is the backup, the rest are file paths. With the backup alone the list is
    // empty and the lookup below is skipped.
    HealRequest request{{call.targets.begin() + 1, call.targets.end()}};
    // A file named that is not marked changed is a typing error: nothing is taken then.
    if (!request.paths.empty()) {
        std::expected<std::vector<DamagedFile>, std::string> damaged =
            std::unexpected(std::string(kPoisonedLockMessage));
        if (auto guard = db.lock()) damaged = find_damaged_files(*guard, backup->id);
        if (!damaged) {
            say("изменившиеся файлы не прочитаны: " + damaged.error());
            return kExitCouldNotRun;
        }
        // Every name is looked up before the run starts. The comparison with the stored relative
        // path is exact: "./a.jpg" does not match "a.jpg".
        for (const auto& path : request.paths)
            if (std::ranges::find(*damaged, path, &DamagedFile::rel_path) == damaged->end()) {
                say("файл " + in_quotes(path) +
                    " не отмечен как изменившийся без изменения "
                    "даты — файлы: talmira-cli files ПРОВЕРКА");
                return kExitUsage;
            }
    }
    // CheckEnv takes a progress line in any case; this one is told that it has no terminal and no
    // columns.
    ProgressLine line(stderr, false, 0);
    RunReports pings(db);
    CheckEnv env{db, line, opened.file};
    env.listener = pings.listener();
    std::expected<CheckEnd, Failure> end = std::unexpected(Failure{});
    {
        // There is no relay thread here, unlike in run_heal: a stop is not passed on to the
        // runner.
        CheckRunner runner(env);
        end = runner.run(RunKind::accept, backup->id, std::move(request));
    }
    pings.finish();
    if (!end) {
        say(backup->name + ": " + end.error().message);
        return end.error().reason == Reason::busy_elsewhere ? kExitBusy : kExitCouldNotRun;
    }
    if (!end->backup) {
        say(backup->name + ": бэкап удалён");
        return kExitCouldNotRun;
    }
    const HealReport report = end->heal.value_or(HealReport{});
    if (call.json) {
        out(dump_compact(
                Json{{"backup", to_json(*end->backup)},
                     {"accepted", report.accepted},
                     {"entry_id", report.entry ? Json(report.entry->id) : Json(nullptr)}}) +
            "\n");
    } else if (report.accepted.empty()) {
        out(line_of(backup->name, "Принимать нечего: изменившихся без изменения даты файлов нет"));
    } else {
        std::string text =
            line_of(backup->name, "Изменения приняты: " + files_word(report.accepted.size()));
        for (const auto& path : report.accepted) text += "  " + path + "\n";
        out(text);
    }
    // Having nothing to accept is a success too.
    return kExitOk;
}

}  // namespace talmira::cli
