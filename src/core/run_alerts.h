#pragma once
// What leaves the machine when a check or a full verification runs: the backup's pings (see
// ping.h) and a fresh metrics file (see metrics_export.h). The run tells its listener when it
// begins and how it ended; a run the user stopped tells nothing more after its start.
#include <optional>
#include <string_view>

#include "core/check_outcome.h"
#include "core/ping.h"
#include "core/ping_outbox.h"
#include "core/records.h"
#include "core/run_listener.h"

namespace talmira {

class MetricsExporter;

// The app's listener of every run: pings to `pings`, the metrics file to `metrics`.
class RunAlerts final : public RunListener {
  public:
    // Either may be none.
    RunAlerts(PingOutbox* pings, MetricsExporter* metrics) : pings_(pings), metrics_(metrics) {}

    void run_started(const Backup& backup) override;
    void run_ended(const Backup& backup, const CheckOutcome* outcome,
                   std::string_view failure) override;

  private:
    void send(const Backup& backup, std::optional<PingRequest> request);

    PingOutbox* pings_;
    MetricsExporter* metrics_;
};

}  // namespace talmira
