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

namespace talmira::app {
namespace {

constexpr int kMaxRedirects = 10;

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
    return "The update URL must use a secure protocol like `https`: " + shown(url);
}

std::optional<std::string> redirect_refusal(const QUrl& from, const QUrl& to) {
    const QString source = from.scheme().toLower();
    const QString target = to.scheme().toLower();
    if (target == QLatin1String("https")) return std::nullopt;
    if (target == QLatin1String("http")) {
        // http -> http happens only when the insecure setting let the first request out.
        if (source == QLatin1String("http")) return std::nullopt;
        return "refused to follow a redirect from https to http: " + shown(from) + " -> " +
               shown(to);
    }
    return "refused to follow a redirect to a URL that is not http(s): " + shown(to);
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

bool ignorable(const QSslError& error, const TransportOptions& options) {
    if (error.error() == QSslError::HostNameMismatch) return options.accept_invalid_hostnames;
    return options.accept_invalid_certs;
}

Ended perform(const TransportOptions& options, QNetworkRequest request,
              std::optional<std::chrono::milliseconds> time_limit, const BlockSink& on_block) {
    if (!request.url().isValid())
        return failed("invalid update URL: " + utf8(request.url().errorString()));
    if (auto refused = scheme_refusal(request.url(), options.allow_http))
        return failed(std::move(*refused));

    request.setRawHeader(
        "User-Agent",
        QByteArray(updater::kUserAgent.data(), static_cast<qsizetype>(updater::kUserAgent.size())));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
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
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
        const QUrl next = current.resolved(target);
        if (auto refused = redirect_refusal(current, next)) {
            refusal = std::move(refused);
            reply->abort();
            return;
        }
        current = next;
        emit reply->redirectAllowed();
    });
    // No exception may pass through the event loop: it is kept and thrown after it.
    auto take = [&](const QByteArray& block) {
        if (block.isEmpty() || failure) return;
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
    if (out_of_time)
        return failed("the download did not finish within " + duration_text(*time_limit));
    const auto status = status_of(*reply);
    // A response outside 2xx is an answer even though Qt counts it as an error; a 2xx one
    // that broke off is a failure, not a short body.
    if (status && (!is_success(*status) || reply->error() == QNetworkReply::NoError)) {
        return Ended{*status,
                     reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                     std::nullopt};
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        return failed("no data came from " + utf8(current.host()) + " for " +
                      duration_text(options.inactivity_limit));
    }
    if (reply->error() == QNetworkReply::NoError)
        return failed("no HTTP response from " + shown(current));
    return failed(utf8(reply->errorString()));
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
    Ended ended = perform(options_, std::move(request), std::nullopt,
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
    Ended ended =
        perform(options_, std::move(request), download.time_limit,
                [&](QNetworkReply& reply, const QByteArray& block) {
                    const auto status = status_of(reply);
                    if (!status || !is_success(*status)) return;
                    if (!started) {
                        started = true;
                        std::optional<std::string_view> header;
                        const QByteArray length = reply.rawHeader("Content-Length");
                        if (reply.hasRawHeader("Content-Length"))
                            header = std::string_view(length.constData(),
                                                      static_cast<std::size_t>(length.size()));
                        progress.started(updater::parse_content_length(header));
                    }
                    const auto* data = reinterpret_cast<const std::uint8_t*>(block.constData());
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
