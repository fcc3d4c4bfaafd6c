#pragma once
// The pings of the runs this program makes, as the app sends its own: a start, then how the
// run ended, to each backup's monitor (see core/ping.h). A timer's check is what a monitor
// most needs to hear of. The program waits for them a while after its work, then exits:
// a ping that failed is said on standard error and never changes the exit code.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "cli/args.h"
#include "core/db.h"
#include "core/ping_delivery.h"
#include "core/run_alerts.h"

namespace talmira::cli {

// How long the program waits, after its work, for the pings still under way.
inline constexpr std::chrono::seconds kPingWaitLimit{15};

class RunPings {
  public:
    explicit RunPings(Db& db);

    RunListener* listener() { return &alerts_; }

    // Waits for the pings under way, up to kPingWaitLimit or the user's Ctrl-C, and says
    // on standard error each that failed and whether some were left undelivered.
    void finish();

  private:
    Db& db_;
    std::mutex mutex_;
    std::vector<std::string> failures_;  // guarded by mutex_
    PingDelivery delivery_;
    RunAlerts alerts_;
};

// `ping-test`: one test ping to the backup's address, and what the server answered: exit 0
// when it was delivered, kExitCouldNotRun when not.
int run_ping_test(const Invocation& call, Db& db);

}  // namespace talmira::cli
