#pragma once
// What leaves the machine when a check or a full verification runs: the backup's pings (see
// ping.h) and a fresh metrics file (see metrics_export.h). The run tells its listener when it
// begins and how it ended; a run the user stopped tells nothing more after its start.
#include <string>
#include <string_view>

#include "core/check_outcome.h"
#include "core/ping.h"
#include "core/records.h"

namespace talmira {

class MetricsExporter;

// Told on the run's thread, after the `Db` lock is released; must not wait for anything.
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

// Where pings are handed over; the shell delivers them over HTTP, off the caller's thread,
// in the order given for each backup. `ping_url` is the address they were made for.
class PingOutbox {
  public:
    virtual ~PingOutbox() = default;
    virtual void send(const std::string& backup_id, const std::string& ping_url,
                      PingRequest request) = 0;
};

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
