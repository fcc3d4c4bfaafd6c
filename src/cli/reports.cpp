/*
 * Gathers what went wrong in delivering pings and alerts for this program's runs and reports it
 * once the work is over. The listener feeds both senders; their callbacks queue failures in one
 * list under the mutex. finish() queues due summaries, waits for both senders within one shared
 * limit, then prints the list. The test ping command goes straight to the server instead.
 */
#include "cli/reports.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/runs.h"
#include "core/ping_status.h"
#include "core/wire.h"

namespace talmira::cli {

// The callbacks use mutex_ and failures_, which are declared before the senders and so outlive
// them. listener_ comes last because it holds pointers to both.
RunReports::RunReports(Db& db)
    : db_(db),
      pings_(PingDeliveryOptions{},
             [this](const std::string& id, const std::string& url,
                    const std::optional<std::string>& failure) {
                 // The card shows how the last ping went, whichever program sent it.
                 if (auto guard = db_.lock()) (void)note_ping_result(*guard, id, url, failure);
                 if (failure) failed(*failure);
             }),
      alerts_(db, AlertSenderOptions{},
              [this](const std::optional<std::string>& failure, bool) {
                  if (failure) failed(*failure);
              }),
      listener_(&pings_, nullptr, &alerts_) {}

void RunReports::failed(const std::string& line) {
    const std::lock_guard lock(mutex_);
    failures_.push_back(line);
}

void RunReports::finish() {
    // After a stop no new summaries are started.
    if (!stop_requested()) alerts_.send_due_summaries();
    const auto give_up = [] { return stop_requested(); };
    const auto started = std::chrono::steady_clock::now();
    bool all_told = pings_.wait_until_idle(kDeliveryWaitLimit, give_up);
    const auto left = kDeliveryWaitLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started);
    // The alerts get what the pings left of the limit: 12 s spent on pings leaves 3 s, and an
    // overrun leaves 0, not a negative time. The wait stands before && so that it happens even
    // when the pings were not all delivered.
    all_told =
        alerts_.wait_until_idle(std::max(left, std::chrono::milliseconds(0)), give_up) && all_told;
    std::vector<std::string> failures;
    {
        const std::lock_guard lock(mutex_);
        // Emptied under the lock, printed outside it, so a late callback can still queue without
        // waiting for output.
        failures.swap(failures_);
    }
    for (const auto& failure : failures) say(failure);
    if (!all_told)
        say(stop_requested() ? std::string("остановлено — не все отметки и уведомления доставлены")
                             : "не все отметки и уведомления доставлены за " +
                                   std::to_string(kDeliveryWaitLimit.count()) +
                                   " секунд — программа не ждёт дольше");
}

int run_ping_test(const Invocation& call, Db& db) {
    auto backup = find_backup(db, call.targets[0]);
    if (!backup) {
        say(backup.error().text);
        return backup.error().code;
    }
    // Refused as a usage error before anything is sent.
    if (backup->ping_url.empty()) {
        say("у бэкапа «" + backup->name +
            "» нет адреса для отметок — задать: talmira-cli edit БЭКАП --ping АДРЕС");
        return kExitUsage;
    }
    const PingTestResult result = send_test_ping(backup->ping_url);
    const std::string text = call.json ? dump_compact(Json{{"backup_id", backup->id},
                                                           {"delivered", result.delivered},
                                                           {"message", result.message}}) +
                                             "\n"
                                       : result.message + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return result.delivered ? kExitOk : kExitCouldNotRun;
}

}  // namespace talmira::cli
