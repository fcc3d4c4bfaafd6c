#pragma once
// What this program's runs tell beyond its own output, as the app's do: each backup's pings
// (core/ping.h) and the alerts to people at the notification addresses (core/alert_sender.h),
// and the weekly summaries when they are due. A timer's check is what a monitor or a person
// most needs to hear of. The program waits for them a while after its work, then exits: a
// delivery that failed is said on standard error and never changes the exit code.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "cli/args.h"
#include "core/alert_sender.h"
#include "core/db.h"
#include "core/ping_delivery.h"
#include "core/run_alerts.h"

namespace talmira::cli {

// How long the program waits, after its work, for what is still under way.
inline constexpr std::chrono::seconds kDeliveryWaitLimit{15};

class RunReports {
  public:
    explicit RunReports(Db& db);

    RunListener* listener() { return &listener_; }

    // Sends the weekly summaries that are due, waits for what is under way, up to
    // kDeliveryWaitLimit or the user's Ctrl-C, and says on standard error each delivery that
    // failed and whether some were left undelivered.
    void finish();

  private:
    void failed(const std::string& line);

    Db& db_;
    std::mutex mutex_;
    std::vector<std::string> failures_;  // guarded by mutex_
    PingDelivery pings_;
    AlertSender alerts_;
    RunAlerts listener_;
};

// `ping-test`: one test ping to the backup's address, and what the server answered: exit 0
// when it was delivered, kExitCouldNotRun when not.
int run_ping_test(const Invocation& call, Db& db);

}  // namespace talmira::cli
