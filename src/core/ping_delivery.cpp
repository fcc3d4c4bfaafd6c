#include "core/ping_delivery.h"

#include <algorithm>

#include "core/count_text.h"

namespace talmira {
namespace {

// Backups are checked at most a few times a day; more pings than this waiting for one dead
// server are old news, and the oldest go.
constexpr std::size_t kMostWaiting = 16;
// The lane of test pings: no backup has an empty id.
const std::string kTestLane;

std::string seconds_text(std::chrono::milliseconds d) {
    const auto s = std::max<long long>(1, (d.count() + 500) / 1000);
    return count_text(s, "секунду", "секунды", "секунд");
}

constexpr std::string_view kRedirected =
    "сервер перенаправил отметку на адрес, куда Тальмира её не отправляет";

}  // namespace

PingVerdict judge_ping(const std::expected<HttpReply, HttpError>& answer,
                       std::chrono::milliseconds timeout) {
    if (answer) {
        const int status = answer->status;
        if (status >= 200 && status <= 299) return {};
        if (status >= 300 && status <= 399) return {std::string(kRedirected), false};
        const bool passing = status >= 500 || status == 408 || status == 429;
        return {"сервер ответил кодом " + std::to_string(status), passing};
    }
    switch (answer.error().fault) {
        case HttpFault::redirect:
            return {std::string(kRedirected), false};
        case HttpFault::timed_out:
            return {"сервер не ответил за " + seconds_text(timeout), true};
        case HttpFault::host_not_found:
            return {"сервер не найден", true};
        case HttpFault::refused:
            return {"сервер не принимает соединения", true};
        case HttpFault::tls:
            return {"не удалось установить защищённое соединение", false};
        case HttpFault::cancelled:
            return {"отправка прервана", false};
        case HttpFault::other:
            break;
    }
    return {"не удалось соединиться с сервером", true};
}

PingTestResult send_test_ping(const std::string& ping_url, const HttpOptions& options) {
    const auto request = test_ping_request(ping_url);
    if (!request) return {false, "Адрес для отметок не задан"};
    const auto answer = http_send(
        HttpRequest{.method = request->method, .url = request->url, .body = request->body},
        options);
    const PingVerdict verdict = judge_ping(answer, options.timeout);
    if (verdict.reason) return {false, ping_failure_text(ping_host(ping_url), *verdict.reason)};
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
                const auto answer = http_send(http, options_.http);
                const PingVerdict verdict = judge_ping(answer, options_.http.timeout);
                return TryOutcome{verdict.reason, verdict.try_again};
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
