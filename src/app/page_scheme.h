#pragma once
// The page's own origin, "talmira://app": the embedded page files are served from it, with
// the content-security policy placed at the top of index.html.
#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <optional>
#include <string_view>

namespace talmira::app {

// Declares the scheme to the web engine. Must run before the QApplication is created.
void register_page_scheme();

QUrl page_entry_url();
bool is_page_origin(const QUrl& url);

// Inserts a CSP <meta http-equiv> as the first element of <head>. A scheme handler of this Qt
// cannot set response headers; a policy given first in <head> covers everything the
// document loads, and none of the policy's directives is one that a meta element ignores.
QByteArray with_csp_meta(const QByteArray& html, std::string_view policy);

struct PageFile {
    QByteArray data;
    QByteArray mime_type;
};

// The embedded file a GET of `url` answers with (index.html for the bare origin), or none.
std::optional<PageFile> page_file(const QUrl& url);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace talmira::app
