/*
 * Serves the page from Qt resources under its own URL scheme. A request enters at
 * `requestStarted`, which lets GET through to `page_file`; that checks origin and path, reads the
 * resource and picks its type, and the index page also gets the content security policy written
 * into its HTML. Qt needs `register_page_scheme` to run before the application object is created.
 */
#include "app/page_scheme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/app_config.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

QByteArray mime_for(const QString& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},    {".js", "text/javascript"},    {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},         {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},  {".json", "application/json"},
    };
    for (const auto& [ext, type] : kTypes)
        if (path.endsWith(QLatin1String(ext))) return type;
    return "application/octet-stream";
}

}  // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(
        QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())));
    // Host syntax gives URLs a host but no port, which is why `is_page_origin` expects `port()` to
    // be -1, Qt's value for an absent port.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: the page is a secure context. Local: other origins cannot load it. CORS: the
    // page's module script is fetched in CORS mode, which a custom scheme must allow.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_entry_url() {
    return QUrl(qtext(kPageEntry));
}

bool is_page_origin(const QUrl& url) {
    return url.scheme() == qtext(kPageScheme) && url.host() == qtext(kPageHost) && url.port() == -1;
}

// Puts the policy at the start of the head, since a policy in a meta tag does not cover content
// that precedes it. It is inserted unescaped into a double-quoted attribute, so it must not
// contain a double quote.
QByteArray with_csp_meta(const QByteArray& html, std::string_view policy) {
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            QByteArray(policy.data(), static_cast<qsizetype>(policy.size())) +
                            "\">";
    // The whitespace required before attributes keeps `<header>` from matching as `<head>`.
    static const QRegularExpression kHead(QStringLiteral("<head(\\s[^>]*)?>"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kDoctype(QStringLiteral("^\\s*<!doctype[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(html);
    // Offsets are in UTF-16 units of `text`; the parts before them are converted back.
    qsizetype at = 0;
    // Without a head tag the meta goes behind the doctype, which must stay first for standards
    // mode: in `<!doctype html><p>` it lands at offset 15. With neither tag it goes to the very
    // front.
    if (auto m = kHead.match(text); m.hasMatch())
        at = m.capturedEnd();
    else if (auto d = kDoctype.match(text); d.hasMatch())
        at = d.capturedEnd();
    return text.left(at).toUtf8() + meta + text.mid(at).toUtf8();
}

std::optional<PageFile> page_file(const QUrl& url) {
    if (!is_page_origin(url)) return std::nullopt;
    // `path()` returns the decoded form, so %2e%2e is already ".." when the check below sees it.
    QString path = url.path();
    if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
    // A path that is not in its simplest form is refused, not normalised: /a//b cleans to /a/b,
    // differs, and is treated as not found.
    if (QDir::cleanPath(path) != path || path.contains(QLatin1String(".."))) return std::nullopt;
    // The URL path is appended as it stands, so /app.js reads the resource :/page/app.js.
    QFile file(QStringLiteral(":/page") + path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    PageFile out{file.readAll(), mime_for(path)};
    if (path == QLatin1String("/index.html"))
        out.data = with_csp_meta(out.data, kContentSecurityPolicy);
    return out;
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto file = page_file(job->requestUrl());
    if (!file) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the buffer after this function has returned, so the buffer belongs to the
    // job and is freed with it.
    auto* buffer = new QBuffer(job);
    buffer->setData(file->data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(file->mime_type, buffer);
}

}  // namespace talmira::app
