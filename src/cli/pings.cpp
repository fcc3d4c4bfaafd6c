/*
 * Collects the outcome of each ping sent for this program's runs and tells the user about the
 * failures at the end. The delivery callback stores every result in the database and queues
 * failure texts under the mutex; finish() waits for delivery, then prints the queue. A separate
 * command sends one test ping directly, without that queue.
 */
#include "cli/pings.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/runs.h"
#include "core/ping_status.h"
#include "core/wire.h"

namespace talmira::cli {

RunPings::RunPings(Db& db)
    : db_(db),
      delivery_(PingDeliveryOptions{},
                [this](const std::string& id, const std::string& url,
                       const std::optional<std::string>& failure) {
                    // The card shows how the last ping went, whichever program sent it.
                    if (auto guard = db_.lock()) (void)note_ping_result(*guard, id, url, failure);
                    // A database that could not be locked costs only the stored note: the failure
                    // is still queued here.
                    if (!failure) return;
                    const std::lock_guard lock(mutex_);
                    failures_.push_back(*failure);
                }),
      alerts_(&delivery_, nullptr) {}

void RunPings::finish() {
    // False when either the time limit or the user's stop ended the wait.
    const bool all_told =
        delivery_.wait_until_idle(kPingWaitLimit, [] { return stop_requested(); });
    std::vector<std::string> failures;
    {
        // The list is taken out under the lock and printed after it, so a late callback is not
        // held up by output.
        const std::lock_guard lock(mutex_);
        failures.swap(failures_);
    }
    for (const auto& failure : failures) say(failure);
    if (!all_told)
        say(stop_requested()
                ? std::string("остановлено — не все отметки доставлены")
                : "не все отметки доставлены за " + std::to_string(kPingWaitLimit.count()) +
                      " секунд — программа не ждёт дольше");
}

int run_ping_test(const Invocation& call, Db& db) {
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) {
        say(backup.error().text);
        return backup.error().code;
    }
    if (backup->ping_url.empty()) {
        say("у бэкапа «" + backup->name +
            "» нет адреса для отметок — задать: talmira-cli edit БЭКАП --ping АДРЕС");
        return kExitUsage;
    }
    const PingTestResult result = send_test_ping(backup->ping_url);
    // The server's answer is printed on success and failure alike; only the exit code and the JSON
    // field tell them apart.
    const std::string text = call.json ? dump_compact(Json{{"backup_id", backup->id},
                                                           {"delivered", result.delivered},
                                                           {"message", result.message}}) +
                                             "\n"
                                       : result.message + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return result.delivered ? kExitOk : kExitCouldNotRun;
}

}  // namespace talmira::cli
