#pragma once
// What a check or a full verification tells while it runs: its start and how it ended. The
// run alerts (run_alerts.h) listen so; tests listen with recorders.
#include <string_view>

#include "core/check_outcome.h"
#include "core/records.h"

namespace talmira {

// Told on the run's thread, after the `Db` lock is released; must not wait for anything. A
// run the user stopped tells nothing more after its start.
class RunListener {
  public:
    virtual ~RunListener() = default;
    // The run has its turn and begins its work.
    virtual void run_started(const Backup& backup) = 0;
    // The run ended with `outcome` (recorded, or not even that: `unrecorded`), or without
    // one, for the reason `failure`.
    virtual void run_ended(const Backup& backup, const CheckOutcome* outcome,
                           std::string_view failure) = 0;
};

}  // namespace talmira
