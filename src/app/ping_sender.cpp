/*
 * Runs each backup's pings as a small state machine over a map of queues. send() posts to the
 * object's own thread, enqueue() starts a request only if nothing was there before, attempt()
 * issues it, and finished() either schedules another attempt() or moves on through start_next().
 * The ping under way stays at the front of its queue through every pause and retry, so attempt()
 * and finished() rely on finding it there. The queues are touched on that one thread only, and so
 * need no lock.
 */
#include "app/ping_sender.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "app/qt_text.h"
#include "core/count_text.h"
#include "version.h"

namespace talmira::app {
namespace {

constexpr int kTries = 3;
constexpr int kMaxPingRedirects = 5;
// Backups are checked at most a few times a day; more pings than this waiting for one dead
// server are old news, and the oldest go.
constexpr std::size_t kMostWaiting = 16;

const QByteArray& user_agent() {
    static const QByteArray text =
        QByteArray("talmira/") +
        QByteArray(kVersion.data(), static_cast<qsizetype>(kVersion.size()));
    return text;
}

// Empty when no HTTP response arrived, which tells a network failure from an answer with an error
// code.
std::optional<int> status_of(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

struct Verdict {
    std::optional<std::string> failure;  // none: delivered
    bool try_again = false;
};

// Rounds to the nearest second but never below one: 1500 ms gives 2, and 200 ms gives 1 rather
// than 0.
std::string seconds_text(std::chrono::milliseconds d) {
    const auto s = std::max<long long>(1, (d.count() + 500) / 1000);
    return count_text(s, "секунду", "секунды", "секунд");
}

// The HTTP status is looked at before the network error, because Qt also reports codes such as 404
// as errors and the number would be lost. Only causes that may pass are marked for another try:
// 503 is, 404 is not.
Verdict judge(const QNetworkReply& reply, const PingOptions& options) {
    const auto status = status_of(reply);
    const auto error = reply.error();
    if (status && *status >= 300 && *status <= 399)
        return {"сервер перенаправил отметку на адрес, куда Тальмира её не отправляет", false};
    if (status) {
        if (*status >= 200 && *status <= 299) return {};
        const bool passing = *status >= 500 || *status == 408 || *status == 429;
        return {"сервер ответил кодом " + std::to_string(*status), passing};
    }
    switch (error) {
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::ProtocolUnknownError:
            return {"сервер перенаправил отметку на адрес, куда Тальмира её не отправляет", false};
        // Qt ends a request whose transfer timeout ran out as a cancelled operation, so both codes
        // are worded as a timeout.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return {"сервер не ответил за " + seconds_text(options.timeout), true};
        case QNetworkReply::HostNotFoundError:
            return {"сервер не найден", true};
        case QNetworkReply::ConnectionRefusedError:
            return {"сервер не принимает соединения", true};
        case QNetworkReply::SslHandshakeFailedError:
            return {"не удалось установить защищённое соединение", false};
        default:
            return {"не удалось соединиться с сервером", true};
    }
}

}  // namespace

std::string ping_failure_text(const std::string& host, const std::string& reason) {
    return "Отметка для " + host + " не доставлена: " + reason;
}

PingSender::PingSender(PingOptions options, Delivered delivered)
    : options_(std::move(options)), delivered_(std::move(delivered)) {
    // No cookie jar is consulted or filled: a monitor gets nothing back from an earlier ping.
    network_.setCookieJar(nullptr);
}

void PingSender::send(const std::string& backup_id, const std::string& ping_url,
                      PingRequest request) {
    // Queued even when the caller is already on this thread, so no network work runs inside the
    // caller. The lambda holds its own copies, since the caller's strings may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, backup_id, pending = Pending{ping_url, std::move(request), 0}]() mutable {
            enqueue(backup_id, std::move(pending));
        },
        Qt::QueuedConnection);
}

void PingSender::enqueue(const std::string& backup_id, Pending pending) {
    auto& queue = queues_[backup_id];
    // With 16 queued, a new ping makes 17 and the second is dropped. The front must stay, as its
    // reply or retry timer will come back to it.
    queue.push_back(std::move(pending));
    // The first is under way when there was one before; the oldest waiting one goes.
    if (queue.size() > kMostWaiting) queue.erase(queue.begin() + 1);
    // A size of one means the queue was idle. Otherwise this ping is reached later through
    // start_next().
    if (queue.size() == 1) attempt(backup_id);
}

// Removes the front ping, which ends any reference to it, and erases an emptied queue so that the
// map holds only backups with work left.
void PingSender::start_next(const std::string& backup_id) {
    auto at = queues_.find(backup_id);
    if (at == queues_.end()) return;
    at->second.pop_front();
    if (at->second.empty())
        queues_.erase(at);
    else
        attempt(backup_id);
}

void PingSender::attempt(const std::string& backup_id) {
    Pending& pending = queues_.at(backup_id).front();
    // Counted before the request goes out, so finished() sees 1 after the first try.
    ++pending.tries;
    QNetworkRequest request(QUrl(qtext(pending.request.url), QUrl::TolerantMode));
    request.setRawHeader("User-Agent", user_agent());
    // Limits the time without any bytes moving, not the whole transfer, and starts afresh with
    // each try.
    request.setTransferTimeout(static_cast<int>(options_.timeout.count()));
    // Qt refuses https to http and any scheme but http(s) under this policy itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxPingRedirects);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // An answer from a cache would count as delivered although the server had heard nothing.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!options_.extra_ca_certificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(options_.extra_ca_certificates);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = nullptr;
    // Any method other than exactly "POST" is sent as GET, and its body is left out.
    if (pending.request.method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("text/plain; charset=utf-8"));
        reply = network_.post(request, QByteArray::fromStdString(pending.request.body));
    } else {
        reply = network_.get(request);
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, backup_id, reply] { finished(backup_id, reply); });
}

void PingSender::finished(const std::string& backup_id, QNetworkReply* reply) {
    // The reply is still emitting its signal here, so it is deleted later and stays readable
    // below.
    reply->deleteLater();
    const Verdict verdict = judge(*reply, options_);
    Pending& pending = queues_.at(backup_id).front();
    if (verdict.failure && verdict.try_again && pending.tries < kTries) {
        // After try 1 the index is 0 (3 s by default), after try 2 it is 1 (10 s). A shorter list
        // repeats its last pause, and an empty one retries without waiting.
        const auto pause =
            options_.pauses.empty()
                ? std::chrono::milliseconds(0)
                : options_.pauses[std::min<std::size_t>(static_cast<std::size_t>(pending.tries - 1),
                                                        options_.pauses.size() - 1)];
        QTimer::singleShot(pause, this, [this, backup_id] { attempt(backup_id); });
        return;
    }
    // Copied because start_next() destroys the pending ping before the callback runs.
    const std::string url = pending.ping_url;
    const auto failure = verdict.failure
                             ? std::optional(ping_failure_text(ping_host(url), *verdict.failure))
                             : std::nullopt;
    start_next(backup_id);
    if (delivered_) delivered_(backup_id, url, failure);
}

}  // namespace talmira::app
