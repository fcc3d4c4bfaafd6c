#include "core/ping_delivery.h"

#include <algorithm>

#include "core/count_text.h"

namespace talmira {
namespace {

constexpr int kTries = 3;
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
    : options_(std::move(options)), delivered_(std::move(delivered)) {
    options_.http.cancelled = [this] {
        const std::lock_guard lock(mutex_);
        return closing_;
    };
}

PingDelivery::~PingDelivery() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // No lane starts a thread once closing: the threads are all there is to join.
    for (auto& [id, lane] : lanes_)
        if (lane.thread.joinable()) lane.thread.join();
}

void PingDelivery::send(const std::string& backup_id, const std::string& ping_url,
                        PingRequest request) {
    const std::lock_guard lock(mutex_);
    if (closing_) return;
    Lane& lane = lanes_[backup_id];
    lane.queue.push_back(Pending{ping_url, std::move(request)});
    // The first is under way when the lane is busy; the oldest waiting one goes.
    if (lane.queue.size() > kMostWaiting)
        lane.queue.erase(lane.queue.begin() + (lane.busy ? 1 : 0));
    if (lane.busy) return;
    // A lane's thread ends once its queue is empty, and says so under the lock first.
    if (lane.thread.joinable()) lane.thread.join();
    lane.busy = true;
    lane.thread = std::thread([this, backup_id] { serve(backup_id); });
}

void PingDelivery::test(const std::string& ping_url, std::function<void(PingTestResult)> done) {
    std::unique_lock lock(mutex_);
    if (closing_) return;
    Lane& lane = lanes_[kTestLane];
    lane.queue.push_back(Pending{ping_url, PingRequest{}, std::move(done)});
    if (lane.busy) return;
    if (lane.thread.joinable()) lane.thread.join();
    lane.busy = true;
    lane.thread = std::thread([this] { serve(kTestLane); });
}

void PingDelivery::serve(const std::string& lane_id) {
    for (;;) {
        Pending pending;
        {
            const std::lock_guard lock(mutex_);
            Lane& lane = lanes_.at(lane_id);
            if (closing_ || lane.queue.empty()) {
                lane.busy = false;
                changed_.notify_all();
                return;
            }
            pending = lane.queue.front();
        }
        if (pending.tested) {
            auto result = send_test_ping(pending.ping_url, options_.http);
            bool closing = false;
            {
                const std::lock_guard lock(mutex_);
                closing = closing_;
            }
            if (!closing) pending.tested(std::move(result));
        } else {
            auto failure = deliver(pending);
            bool closing = false;
            {
                const std::lock_guard lock(mutex_);
                closing = closing_;
            }
            if (!closing && delivered_) delivered_(lane_id, pending.ping_url, failure);
        }
        const std::lock_guard lock(mutex_);
        Lane& lane = lanes_.at(lane_id);
        if (!lane.queue.empty()) lane.queue.pop_front();
        changed_.notify_all();
    }
}

std::optional<std::string> PingDelivery::deliver(const Pending& pending) {
    const HttpRequest request{
        .method = pending.request.method, .url = pending.request.url, .body = pending.request.body};
    for (int tries = 1;; ++tries) {
        const auto answer = http_send(request, options_.http);
        const PingVerdict verdict = judge_ping(answer, options_.http.timeout);
        if (!verdict.reason) return std::nullopt;
        if (!verdict.try_again || tries >= kTries)
            return ping_failure_text(ping_host(pending.ping_url), *verdict.reason);
        const auto& pauses = options_.pauses;
        const auto pause = pauses.empty()
                               ? std::chrono::milliseconds(0)
                               : pauses[std::min<std::size_t>(static_cast<std::size_t>(tries - 1),
                                                              pauses.size() - 1)];
        if (!rest(pause))
            return ping_failure_text(ping_host(pending.ping_url), "отправка прервана");
    }
}

bool PingDelivery::rest(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, pause, [&] { return closing_; });
}

bool PingDelivery::wait_until_idle(std::chrono::milliseconds limit,
                                   const std::function<bool()>& give_up) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    const auto idle = [&] {
        return std::ranges::none_of(lanes_, [](const auto& lane) { return lane.second.busy; });
    };
    while (!idle()) {
        if (give_up && give_up()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                    deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

}  // namespace talmira
