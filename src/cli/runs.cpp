/*
 * Runs the checks or verification a command asks for, one backup after another, and turns their
 * results into output and an exit code. run_checks chooses the backups, sets aside those that wait
 * for mains power, runs the rest through one CheckRunner, then writes metrics, JSON and delivery
 * failures. A relay thread carries the user's stop to the run in progress. Failures of single
 * backups are folded into the exit code and do not end the loop; a stop does.
 */
#include "cli/runs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/reports.h"
#include "core/check_runner.h"
#include "core/metrics.h"
#include "core/power_gate.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/wire.h"
#include "platform/power.h"
#include "platform/replace_file.h"

namespace talmira::cli {
namespace {

// Passes the user's stop on to the runs: the signal only sets a flag, and the runs listen
// to CheckStops. Asked again and again, so a run that registers just after the request still
// hears it.
class StopRelay {
  public:
    // thread_ is declared last, so the ids and done_ are ready before relay() starts using them.
    StopRelay(CheckStops& stops, std::vector<std::string> ids)
        : stops_(stops), ids_(std::move(ids)), thread_([this] { relay(); }) {}
    // Joins the thread, which notices done_ after its current sleep of about 50 ms, so nothing
    // touches stops_ once this returns.
    ~StopRelay() {
        done_ = true;
        thread_.join();
    }
    StopRelay(const StopRelay&) = delete;
    StopRelay& operator=(const StopRelay&) = delete;

  private:
    void relay() {
        while (!done_) {
            if (stop_requested())
                for (const auto& id : ids_) (void)stops_.request_stop(id);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    CheckStops& stops_;
    std::vector<std::string> ids_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::expected<std::vector<Backup>, Refusal> all_backups(Db& db) {
    auto guard = db.lock();
    if (!guard)
        return std::unexpected(Refusal{kExitCouldNotRun, std::string(kPoisonedLockMessage)});
    auto backups = load_backups(*guard);
    if (!backups)
        return std::unexpected(
            Refusal{kExitCouldNotRun, "список бэкапов не прочитан: " + backups.error()});
    return std::move(*backups);
}

// The backups the command names, in its order, each once.
std::expected<std::vector<Backup>, Refusal> chosen_backups(const Invocation& call, Db& db) {
    std::vector<Backup> chosen;
    const auto all = [&] { return all_backups(db); };
    if (call.all) return all();
    if (call.due) {
        // The due list and the backups are read under separate locks. A backup deleted between the
        // two reads finds no match below and is left out.
        auto due = list_due_backups(db, now_instant);
        if (!due)
            return std::unexpected(Refusal{kExitCouldNotRun, std::string(kPoisonedLockMessage)});
        auto backups = all();
        if (!backups) return backups;
        // The outer loop runs over the due ids, so their order is kept, not that of the stored
        // list.
        for (const auto& id : *due)
            for (auto& b : *backups)
                if (b.id == id) chosen.push_back(b);
        return chosen;
    }
    for (const auto& word : call.targets) {
        auto backup = find_backup(db, word);
        if (!backup) return std::unexpected(backup.error());
        // Compared by id, so a backup given once by name and once by id is run once.
        const bool again =
            std::ranges::any_of(chosen, [&](const Backup& b) { return b.id == backup->id; });
        if (!again) chosen.push_back(std::move(*backup));
    }
    return chosen;
}

// The due backups a timer's `check --due` leaves for mains power, as the app's scheduler does:
// all of them on battery, unless «Проверять и от батареи» or --on-battery says otherwise.
std::vector<Backup> left_for_mains(const Invocation& call, Db& db, std::vector<Backup>& due) {
    if (!call.due || call.on_battery || due.empty()) return {};
    bool allowed = false;
    {
        auto guard = db.lock();
        // With no lock nothing is put off and the due backups go on to their checks; settings that
        // fail to load leave `allowed` false.
        if (!guard) return {};
        if (auto settings = load_settings(*guard)) allowed = settings->check_on_battery;
    }
    if (!waits_for_mains(platform::on_battery(), allowed)) return {};
    // Empties the caller's list as it hands the backups over, so none is both put off and run.
    return std::exchange(due, {});
}

// Returns the error text, or nothing on success. The text is rendered under the database lock and
// the file is written after the lock is released.
std::optional<std::string> write_metrics(Db& db, const std::string& file) {
    std::string text;
    {
        auto guard = db.lock();
        if (!guard) return std::string(kPoisonedLockMessage);
        auto metrics = load_metrics(*guard);
        if (!metrics) return metrics.error();
        text = render_metrics(*metrics);
    }
    std::error_code error;
    const auto path = std::filesystem::absolute(path_from_utf8(file), error);
    if (error) return error.message();
    auto written = platform::replace_file(path, text);
    if (!written) return written.error();
    return std::nullopt;
}

}  // namespace

// Tries the exact id, then the exact name, then the name regardless of case; a later step counts
// only when the earlier ones found nothing.
std::expected<Backup, Refusal> find_backup(Db& db, std::string_view word) {
    auto backups = all_backups(db);
    if (!backups) return std::unexpected(backups.error());
    for (auto& b : *backups)
        if (b.id == word) return std::move(b);
    std::vector<Backup> named;
    for (const auto& b : *backups)
        if (b.name == word) named.push_back(b);
    // A name typed in another case is the backup it names, while it names only one.
    if (named.empty()) {
        // With backups "Docs" and "docs", the word "docs" finds the second exactly, while "DOCS"
        // matches both and is refused as ambiguous.
        const std::string folded = fold_case(word);
        for (const auto& b : *backups)
            if (fold_case(b.name) == folded) named.push_back(b);
    }
    if (named.size() == 1) return std::move(named.front());
    if (named.empty())
        return std::unexpected(Refusal{
            kExitUsage, "бэкап " + in_quotes(word) + " не найден — бэкапы: talmira-cli list"});
    return std::unexpected(Refusal{kExitUsage, "бэкапов с названием " + in_quotes(word) +
                                                   " несколько — укажите id (talmira-cli list)"});
}

int run_checks(const Invocation& call, Opened& opened) {
    Db& db = *opened.db;
    auto backups = chosen_backups(call, db);
    if (!backups) {
        say(backups.error().text);
        return backups.error().code;
    }
    const bool full = call.command == Command::verify;
    const std::vector<Backup> for_mains = left_for_mains(call, db, *backups);
    if (backups->empty()) {
        if (call.json) {
            // An empty selection still gives valid JSON. The JSON output at the end skips this
            // case, so the array is not printed twice.
            std::fputs("[]\n", stdout);
        } else if (for_mains.empty()) {
            std::fputs(call.due ? "Ни один бэкап не ждёт проверки\n" : "Бэкапов пока нет\n",
                       stdout);
        }
    }
    // Not a verdict and no fault: the check is only put off, and the exit code says nothing.
    for (const auto& b : for_mains) {
        const std::string line =
            verdict_line(b.name, kWaitsForMainsMessage, "компьютер работает от батареи");
        // With JSON asked for, standard output holds only the document, so the line goes to
        // standard error.
        if (call.json) {
            say(line);
        } else {
            std::fputs((line + "\n").c_str(), stdout);
        }
    }

    ProgressLine line(stderr, stderr_is_terminal(), terminal_columns());
    RunReports pings(db);
    // The environment and the callback below refer to `line`, `db` and `backups`, so these must
    // outlive the runner.
    CheckEnv env{db, line, opened.file};
    env.listener = pings.listener();
    env.wait_elsewhere = !call.no_wait;
    env.on_waiting_elsewhere = [&](std::string_view id) {
        const auto waiting = std::ranges::find(*backups, id, &Backup::id);
        // The progress line is erased first, or the message would be written onto the end of it.
        line.clear();
        say((waiting != backups->end() ? waiting->name : std::string(id)) +
            ": этот бэкап сейчас проверяет другая программа — жду, пока она закончит "
            "(Ctrl-C — не ждать)");
    };
    std::vector<std::string> ids;
    for (const auto& b : *backups) ids.push_back(b.id);
    // Installed before the runner exists, so a stop during the checks sets the flag the relay
    // polls instead of ending the process.
    catch_stop_requests();

    int code = kExitOk;
    Json records = Json::array();
    bool interrupted = false;
    {
        CheckRunner runner(env);
        // Declared after the runner, so it is destroyed first: its thread is joined while
        // runner.stops() still exists.
        StopRelay relay(runner.stops(), ids);
        for (const auto& backup : *backups) {
            // The relay reaches only runs; this check keeps the next backup from starting after a
            // stop that came between two.
            if (stop_requested()) {
                interrupted = true;
                break;
            }
            auto end = runner.run(full ? RunKind::verification : RunKind::check, backup.id);
            line.clear();
            if (!end) {
                const bool busy = end.error().reason == Reason::busy_elsewhere;
                say(backup.name + ": " + end.error().message);
                // A run that could not be made raises the code, and the loop goes on to the next
                // backup.
                code = graver_exit_code(code, busy ? kExitBusy : kExitCouldNotRun);
                continue;
            }
            if (end->stopped) {
                interrupted = true;
                break;
            }
            // A run that ended without a stop and without an outcome means the backup was deleted
            // meanwhile.
            if (!end->outcome) {
                say(backup.name + ": бэкап удалён, пока ждал проверки");
                code = graver_exit_code(code, kExitCouldNotRun);
                continue;
            }
            const auto& outcome = *end->outcome;
            if (call.json) {
                records.push_back(to_json(outcome.run));
            } else {
                // The name the run ended with is preferred to the one loaded at the start, as it
                // may have changed during the wait.
                const auto text =
                    verdict_text(end->backup ? end->backup->name : backup.name, outcome);
                std::fwrite(text.data(), 1, text.size(), stdout);
                // Flushed so that each verdict appears before the next check begins, even when
                // output goes to a pipe.
                std::fflush(stdout);
            }
            code = graver_exit_code(code, exit_code_of(outcome.run.status, outcome.run.reasons));
        }
    }

    // Also reached after a stop, so the metrics cover the runs that did finish.
    if (call.metrics)
        if (auto failed = write_metrics(db, *call.metrics)) {
            say("метрики не записаны в " + in_quotes(*call.metrics) + ": " + *failed);
            code = graver_exit_code(code, kExitCouldNotRun);
        }
    if (call.json && !backups->empty()) {
        // Verify prints a single object, or null when nothing was recorded; check prints an array,
        // with the finished records even after a stop.
        const Json out = full ? (records.empty() ? Json(nullptr) : records.front()) : records;
        const auto text = dump_compact(out) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // Comes after the results are written, so waiting for deliveries does not delay them. Its
    // outcome does not affect the code.
    pings.finish();
    // A stop outranks whatever code the finished backups had built up.
    if (interrupted) {
        say(full ? "остановлено — прочитанное сохранено, verify продолжит с этого места"
                 : "остановлено — эта проверка ничего не записала");
        return kExitInterrupted;
    }
    return code;
}

}  // namespace talmira::cli
