#include "cli/pings.h"

#include "cli/console.h"
#include "cli/output.h"
#include "core/ping_status.h"

namespace talmira::cli {

RunPings::RunPings(Db& db)
    : db_(db),
      delivery_(PingDeliveryOptions{},
                [this](const std::string& id, const std::string& url,
                       const std::optional<std::string>& failure) {
                    // The card shows how the last ping went, whichever program sent it.
                    if (auto guard = db_.lock()) (void)note_ping_result(*guard, id, url, failure);
                    if (!failure) return;
                    const std::lock_guard lock(mutex_);
                    failures_.push_back(*failure);
                }),
      alerts_(&delivery_, nullptr) {}

void RunPings::finish() {
    const bool all_told =
        delivery_.wait_until_idle(kPingWaitLimit, [] { return stop_requested(); });
    std::vector<std::string> failures;
    {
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

}  // namespace talmira::cli
