#pragma once
// What leaves the machine when a check or a full verification runs: the backup's pings (see
// ping.h), the alerts to people (alert_sender.h) and a fresh metrics file (see
// metrics_export.h). The run tells its listener when it
// begins and how it ended; a run the user stopped tells nothing more after its start.
#include <optional>
#include <string_view>

#include "core/check_outcome.h"
#include "core/ping.h"
#include "core/ping_outbox.h"
#include "core/records.h"
#include "core/run_listener.h"

namespace talmira {

class AlertSender;
class MetricsExporter;

// The listener of every run: pings to `pings`, a check's end to `alerts`, the metrics file to
// `metrics`.
class RunAlerts final : public RunListener {
  public:
    // Any may be none.
    RunAlerts(PingOutbox* pings, MetricsExporter* metrics, AlertSender* alerts = nullptr)
        : pings_(pings), metrics_(metrics), alerts_(alerts) {}

    void run_started(const Backup& backup) override;
    void run_ended(const Backup& backup, const CheckOutcome* outcome,
                   std::string_view failure) override;

  private:
    void send(const Backup& backup, std::optional<PingRequest> request);

    PingOutbox* pings_;
    MetricsExporter* metrics_;
    AlertSender* alerts_;
};

}  // namespace talmira
