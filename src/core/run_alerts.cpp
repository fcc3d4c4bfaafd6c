/*
 * Passes a run's start and end on to the outgoing channels, skipping any whose pointer is null.
 * Both events become pings through send; the end also goes to the alerts, when it yields a
 * finding, and asks for fresh metrics.
 */
#include "core/run_alerts.h"

#include "core/alert_sender.h"
#include "core/metrics_export.h"

namespace talmira {

void RunAlerts::send(const Backup& backup, std::optional<PingRequest> request) {
    if (pings_ && request) pings_->send(backup.id, backup.ping_url, std::move(*request));
}

void RunAlerts::run_started(const Backup& backup) {
    send(backup, ping_request(backup.ping_url, PingKind::start));
}

void RunAlerts::run_ended(const Backup& backup, const CheckOutcome* outcome,
                          std::string_view failure) {
    // Without an outcome the failure text stands in for both the message and the report of the
    // ping.
    if (outcome)
        send(backup, ping_request(backup.ping_url, ping_kind(*outcome), outcome->run.message,
                                  ping_report(*outcome)));
    else
        send(backup, ping_request(backup.ping_url, PingKind::fail, failure, failure));
    if (alerts_)
        if (auto finding = finding_of(backup, outcome, failure)) alerts_->tell(*finding);
    if (metrics_) metrics_->request();
}

}  // namespace talmira
