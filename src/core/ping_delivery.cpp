#include "core/ping_delivery.h"

#include "core/delivery_failure.h"

namespace talmira {
namespace {

// Backups are checked at most a few times a day; more pings than this waiting for one dead
// server are old news, and the oldest go.
constexpr std::size_t kMostWaiting = 16;
// The lane of test pings: no backup has an empty id.
const std::string kTestLane;

}  // namespace

PingTestResult send_test_ping(const std::string& ping_url, const HttpOptions& options) {
    const auto request = test_ping_request(ping_url);
    if (!request) return {false, "Адрес для отметок не задан"};
    const auto answer = http_send(
        HttpRequest{.method = request->method, .url = request->url, .body = request->body},
        options);
    const TryOutcome verdict = judge_http_answer(answer, options.timeout);
    if (verdict.failure) return {false, ping_failure_text(ping_host(ping_url), *verdict.failure)};
    return {true, test_ping_text(ping_url, answer->status, answer->body)};
}

PingDelivery::PingDelivery(PingDeliveryOptions options, Delivered delivered)
    : options_(std::move(options)), delivered_(std::move(delivered)), lanes_(kMostWaiting) {
    options_.http.cancelled = [this] { return lanes_.closing(); };
}

void PingDelivery::send(const std::string& backup_id, const std::string& ping_url,
                        PingRequest request) {
    lanes_.post(backup_id, [this, backup_id, ping_url, request = std::move(request)] {
        const HttpRequest http{.method = request.method, .url = request.url, .body = request.body};
        auto failure = deliver_with_tries(
            [&] {
                return judge_http_answer(http_send(http, options_.http), options_.http.timeout);
            },
            options_.pauses, lanes_);
        if (lanes_.closing()) return;
        if (failure) failure = ping_failure_text(ping_host(ping_url), *failure);
        if (delivered_) delivered_(backup_id, ping_url, failure);
    });
}

void PingDelivery::test(const std::string& ping_url, std::function<void(PingTestResult)> done) {
    lanes_.post(kTestLane, [this, ping_url, done = std::move(done)] {
        auto result = send_test_ping(ping_url, options_.http);
        if (!lanes_.closing()) done(std::move(result));
    });
}

}  // namespace talmira
