#pragma once
// Delivers the backups' pings over HTTP (http_client.h) off the caller's thread, for the app
// and talmira-cli alike: a slow or dead server holds up neither a check nor the window, nor
// the pings of another backup. For each backup the pings go one at a time in the order they
// were handed over, so a monitor hears a run's start before its end.
//
// Every ping: up to three tries with growing pauses when the server could not be reached or
// answered 5xx, 408 or 429. The outcome of the last try is told to `delivered`, with a
// Russian line that names the host only: the address may hold a secret token, and it reaches
// no text of this class.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/delivery_lanes.h"
#include "core/http_client.h"
#include "core/ping_outbox.h"

namespace talmira {

struct PingDeliveryOptions {
    HttpOptions http = {};  // its `cancelled` is the delivery's own
    // Before the second and the third try.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(3),
                                                  std::chrono::seconds(10)};
};

// The one try of a test ping to the stored address `ping_url` (see ping_test_request), and
// what came back, said as test_ping_text does.
PingTestResult send_test_ping(const std::string& ping_url, const HttpOptions& options = {});

class PingDelivery final : public PingOutbox {
  public:
    // Called on a delivery thread when a ping's last try has ended: `failure` is none when
    // it was delivered.
    using Delivered = std::function<void(const std::string& backup_id, const std::string& ping_url,
                                         const std::optional<std::string>& failure)>;

    PingDelivery(PingDeliveryOptions options, Delivered delivered);
    // Gives up what is under way and what waits, at once; nothing more is told.
    ~PingDelivery() override = default;

    // Any thread; return at once.
    void send(const std::string& backup_id, const std::string& ping_url,
              PingRequest request) override;
    void test(const std::string& ping_url, std::function<void(PingTestResult)> done) override;

    // Waits until every ping handed over has been told, `limit` has passed or `give_up`
    // (asked every few milliseconds) says so; true when none is left.
    bool wait_until_idle(std::chrono::milliseconds limit,
                         const std::function<bool()>& give_up = {}) {
        return lanes_.wait_until_idle(limit, give_up);
    }

  private:
    PingDeliveryOptions options_;
    Delivered delivered_;
    DeliveryLanes lanes_;  // last: its threads go before what they use
};

}  // namespace talmira
