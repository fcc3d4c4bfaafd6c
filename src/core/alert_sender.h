#pragma once
// Tells people of the checks' findings at the notification addresses (alert_store.h), for
// the app and talmira-cli alike: a check's end to each address whose level wants it, a test
// to one address, and the weekly summary to the addresses that take it. Off the caller's
// thread, one lane per address (delivery_lanes.h): a dead server holds up no check and no
// other address. Each delivery is tried up to three times; how the last one went is kept on
// the address, in a line that names its host only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/alert_message.h"
#include "core/alert_store.h"
#include "core/check_outcome.h"
#include "core/db.h"
#include "core/delivery_lanes.h"
#include "core/http_client.h"
#include "core/ping_outbox.h"
#include "core/records.h"

namespace talmira {

struct AlertSenderOptions {
    HttpOptions http = {};  // its `cancelled` is the sender's own
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(3),
                                                  std::chrono::seconds(10)};
    std::string machine = {};  // the computer's name in the messages; empty: machine_name()
    std::function<Instant()> now = now_instant;
};

// One check's end as the addresses hear of it: none for a run that is no check (a heal, an
// accept). `outcome` none: the run could not be recorded, for `failure`.
std::optional<AlertFinding> finding_of(const Backup& backup, const CheckOutcome* outcome,
                                       std::string_view failure);

class AlertSender {
  public:
    // Told on a delivery thread when a delivery's last try has ended (a test's too): its
    // failure, none when it was delivered, and whether the address's record changed with it
    // (its last delivery failed, or worked again).
    using Delivered =
        std::function<void(const std::optional<std::string>& failure, bool record_changed)>;

    AlertSender(Db& db, AlertSenderOptions options, Delivered delivered = {});
    ~AlertSender() = default;  // gives up what is under way and what waits
    AlertSender(const AlertSender&) = delete;
    AlertSender& operator=(const AlertSender&) = delete;

    // Any thread; return at once.
    void tell(const AlertFinding& finding);
    void test(std::int64_t id, std::function<void(PingTestResult)> done);
    // The weekly summaries that are due now, each taken by one program only.
    void send_due_summaries();

    bool wait_until_idle(std::chrono::milliseconds limit,
                         const std::function<bool()>& give_up = {}) {
        return lanes_.wait_until_idle(limit, give_up);
    }

  private:
    struct Sent {
        std::optional<std::string> failure;  // the reason, as judged
        bool try_again = false;
        int status = 0;  // the server's answer when it took it
    };
    Sent deliver_once(const AlertAddress& address, const AlertNews& news);
    void post(const AlertTarget& target, AlertNews news);
    void note(const AlertTarget& target, const std::optional<std::string>& failure);
    AlertNews news(AlertNews::Kind kind) const;

    Db& db_;
    AlertSenderOptions options_;
    Delivered delivered_;
    DeliveryLanes lanes_;  // last: its threads go before what they use
};

// «Уведомление для ntfy.sh не доставлено: сервер ответил кодом 500».
std::string alert_failure_text(std::string_view host, std::string_view reason);

}  // namespace talmira
