#include "app/update_transport.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

#include "app/qt_text.h"
#include "core/count_text.h"

namespace talmira::app {
namespace {

// How a request ended: a response with its status, or an error text instead.
struct Ended {
    int status = 0;
    QByteArray reason;
    std::optional<std::string> error;
};

Ended failed(std::string error) {
    return Ended{0, {}, std::move(error)};
}

// Receives each piece of the body as it arrives, of whatever status.
using BlockSink = std::function<void(QNetworkReply& reply, const QByteArray& block)>;

// The most of a body one request reads, and the error past it.
struct BodyLimit {
    std::uint64_t bytes = 0;
    std::string refusal;
};

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

std::optional<int> status_of(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

std::string shown(const QUrl& url) {
    return utf8(url.toDisplayString());
}

std::optional<std::string> scheme_refusal(const QUrl& url, bool allow_http) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || (allow_http && scheme == QLatin1String("http")))
        return std::nullopt;
    return "адрес обновлений должен начинаться с https: " + shown(url);
}

std::optional<std::string> redirect_refusal(const QUrl& from, const QUrl& to) {
    const QString source = from.scheme().toLower();
    const QString target = to.scheme().toLower();
    if (target == QLatin1String("https")) return std::nullopt;
    if (target == QLatin1String("http")) {
        // http -> http happens only when the insecure setting let the first request out.
        if (source == QLatin1String("http")) return std::nullopt;
        return "сервер перенаправил запрос с защищённого адреса на незащищённый: " + shown(from) +
               " → " + shown(to);
    }
    return "сервер перенаправил запрос на адрес не http(s): " + shown(to);
}

std::string too_many_redirects() {
    return "слишком много перенаправлений (больше " + std::to_string(kMaxRedirects) + ")";
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::pair<std::uint64_t, const char*> units[] = {
        {std::uint64_t{1} << 30, "ГБ"}, {std::uint64_t{1} << 20, "МБ"}, {1024, "КБ"}};
    for (const auto& [unit, name] : units)
        if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
    return std::to_string(bytes) + " байт";
}

// The Content-Length of the response at hand. When Qt undoes a content coding it asked for
// itself, it drops the header, whose count would be of the coded bytes.
std::optional<std::uint64_t> declared_length(const QNetworkReply& reply) {
    if (!reply.hasRawHeader("Content-Length")) return std::nullopt;
    const QByteArray value = reply.rawHeader("Content-Length");
    return updater::parse_content_length(
        std::string_view(value.constData(), static_cast<std::size_t>(value.size())));
}

// Judged at the headers, before any of the body is read.
std::optional<std::string> head_refusal(const QNetworkReply& reply, const BodyLimit& limit) {
    const auto declared = declared_length(reply);
    if (declared && *declared > limit.bytes) return limit.refusal;
    return std::nullopt;
}

// Judged with every block, `received` counting it.
std::optional<std::string> body_refusal(const QNetworkReply& reply, std::uint64_t received,
                                        const BodyLimit& limit) {
    if (auto refused = head_refusal(reply, limit)) return refused;
    const auto declared = declared_length(reply);
    if (declared && received > *declared)
        return "сервер прислал больше данных, чем объявил (Content-Length: " +
               std::to_string(*declared) + ")";
    if (received > limit.bytes) return limit.refusal;
    return std::nullopt;
}

// Judged at the end: a body that broke off must not pass for a short one.
std::optional<std::string> short_body(const QNetworkReply& reply, std::uint64_t received) {
    const auto declared = declared_length(reply);
    if (!declared || received >= *declared) return std::nullopt;
    return "ответ оборвался: получено " + std::to_string(received) + " из " +
           std::to_string(*declared) + " байт";
}

// "60 секунд", "1 секунду", or "400 мс": read after "за" or as a length of time.
std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 != 0) return std::to_string(ms) + " мс";
    const auto s = ms / 1000;
    return count_text(s, "секунду", "секунды", "секунд");
}

bool ignorable(const QSslError& error, const TransportOptions& options) {
    if (error.error() == QSslError::HostNameMismatch) return options.accept_invalid_hostnames;
    return options.accept_invalid_certs;
}

// The redirects Qt refuses itself (to another scheme, from https to http, one too many) end
// the request without the redirected signal; they get the refusal they would have got there.
std::optional<std::string> unfollowed_redirect(const QNetworkReply& reply, const QUrl& current) {
    if (reply.error() == QNetworkReply::TooManyRedirectsError) return too_many_redirects();
    const auto status = status_of(reply);
    if (reply.error() == QNetworkReply::NoError || !status || *status < 300 || *status > 399 ||
        !reply.hasRawHeader("Location"))
        return std::nullopt;
    return redirect_refusal(current,
                            current.resolved(QUrl::fromEncoded(reply.rawHeader("Location"))));
}

// How a finished reply that nothing of ours stopped has ended.
Ended ended_by_reply(const QNetworkReply& reply, const QUrl& current, std::uint64_t received,
                     const TransportOptions& options) {
    const auto status = status_of(reply);
    const std::optional<std::string> cut_short = short_body(reply, received);
    // A response outside 2xx is an answer even though Qt counts it as an error; a 2xx one
    // that broke off is a failure, not a short body.
    if (status &&
        (!is_success(*status) || (reply.error() == QNetworkReply::NoError && !cut_short))) {
        return Ended{*status,
                     reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                     std::nullopt};
    }
    if (reply.error() == QNetworkReply::OperationCanceledError) {
        return failed("от " + utf8(current.host()) + " не было данных " +
                      duration_text(options.inactivity_limit));
    }
    if (status && cut_short) return failed(*cut_short);
    if (reply.error() == QNetworkReply::NoError)
        return failed("сервер не прислал HTTP-ответ: " + shown(current));
    return failed(utf8(reply.errorString()));
}

Ended perform(const TransportOptions& options, QNetworkRequest request, const BodyLimit& body_limit,
              std::optional<std::chrono::milliseconds> time_limit, const BlockSink& on_block) {
    if (!request.url().isValid())
        return failed("неверный адрес обновлений: " + utf8(request.url().errorString()));
    if (auto refused = scheme_refusal(request.url(), options.allow_http))
        return failed(std::move(*refused));

    request.setRawHeader(
        "User-Agent",
        QByteArray(updater::kUserAgent.data(), static_cast<qsizetype>(updater::kUserAgent.size())));
    // Not the user-verified policy: in Qt 6.4 it sends requests of a redirect chain again and,
    // past two redirects, ends with a status 100 that no server sent. Under this one Qt itself
    // refuses https to http and other schemes, and an abort in the redirected handler stops a
    // redirect before it is sent.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(static_cast<int>(options.inactivity_limit.count()));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!options.extra_ca_certificates.isEmpty())
        tls.addCaCertificates(options.extra_ca_certificates);
    request.setSslConfiguration(tls);

    // Declared in this order so that the reply goes first, then what its handlers use, then
    // the manager that made it.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer limit;
    QUrl current = request.url();
    std::uint64_t received = 0;
    std::optional<std::string> refusal;
    bool out_of_time = false;
    std::exception_ptr failure;
    std::unique_ptr<QNetworkReply> owned(manager.get(request));
    QNetworkReply* reply = owned.get();

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>& errors) {
        if (std::all_of(errors.begin(), errors.end(),
                        [&](const QSslError& e) { return ignorable(e, options); }))
            reply->ignoreSslErrors(errors);
    });
    auto refuse = [&](std::string why) {
        refusal = std::move(why);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
        const QUrl next = current.resolved(target);
        if (auto refused = redirect_refusal(current, next)) return refuse(std::move(*refused));
        current = next;
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (refusal) return;
        if (auto refused = head_refusal(*reply, body_limit)) refuse(std::move(*refused));
    });
    // No exception may pass through the event loop: it is kept and thrown after it.
    auto take = [&](const QByteArray& block) {
        if (block.isEmpty() || failure || refusal) return;
        received += static_cast<std::uint64_t>(block.size());
        if (auto refused = body_refusal(*reply, received, body_limit))
            return refuse(std::move(*refused));
        try {
            on_block(*reply, block);
        } catch (...) {
            failure = std::current_exception();
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { take(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (time_limit) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, reply, [&] {
            out_of_time = true;
            reply->abort();
        });
        limit.start(*time_limit);
    }
    if (!reply->isFinished()) loop.exec();
    if (reply->error() == QNetworkReply::NoError) take(reply->readAll());

    if (failure) std::rethrow_exception(failure);
    if (refusal) return failed(std::move(*refusal));
    if (out_of_time) return failed("скачивание не закончилось за " + duration_text(*time_limit));
    if (auto refused = unfollowed_redirect(*reply, current)) return failed(std::move(*refused));
    return ended_by_reply(*reply, current, received, options);
}

QByteArray bytes_of(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TransportOptions transport_options(const updater::UpdaterSettings& settings) {
    TransportOptions options;
    options.allow_http = settings.dangerous_insecure_transport_protocol;
    options.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
    options.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
    return options;
}

UpdateTransport::UpdateTransport(TransportOptions options) : options_(std::move(options)) {}

updater::FetchResult UpdateTransport::fetch_manifest(const std::string& url) const {
    QNetworkRequest request(QUrl(qtext(url), QUrl::StrictMode));
    request.setRawHeader("Accept", bytes_of(updater::kAcceptManifest));
    QByteArray body;
    const BodyLimit limit{options_.manifest_limit,
                          "ответ сервера обновлений больше " + size_text(options_.manifest_limit)};
    Ended ended = perform(options_, std::move(request), limit, std::nullopt,
                          [&body](QNetworkReply&, const QByteArray& block) { body += block; });
    if (ended.error) return std::unexpected(std::move(*ended.error));
    return updater::HttpResponse{ended.status, body.toStdString()};
}

std::expected<std::vector<std::uint8_t>, std::string> UpdateTransport::download(
    const DownloadRequest& download, const DownloadProgress& progress) const {
    QNetworkRequest request(QUrl(qtext(download.url), QUrl::StrictMode));
    request.setRawHeader("Accept", bytes_of(updater::kAcceptDownload));
    // The signature covers the file as published: no content coding may come in between,
    // and Content-Length then counts the same bytes as the progress does.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto& [name, value] : download.headers) request.setRawHeader(name, value);

    std::vector<std::uint8_t> bytes;
    bool started = false;
    const BodyLimit limit{options_.download_limit,
                          "файл обновления больше " + size_text(options_.download_limit)};
    Ended ended = perform(options_, std::move(request), limit, download.time_limit,
                          [&](QNetworkReply& reply, const QByteArray& block) {
                              const auto status = status_of(reply);
                              if (!status || !is_success(*status)) return;
                              if (!started) {
                                  started = true;
                                  progress.started(declared_length(reply));
                              }
                              const auto* data =
                                  reinterpret_cast<const std::uint8_t*>(block.constData());
                              bytes.insert(bytes.end(), data, data + block.size());
                              progress.received(static_cast<std::size_t>(block.size()));
                          });
    if (ended.error) return std::unexpected(std::move(*ended.error));
    if (!is_success(ended.status))
        return std::unexpected(
            updater::download_status_error(ended.status, ended.reason.toStdString()));
    progress.finished();
    return bytes;
}

}  // namespace talmira::app
