#include "app/web_page.h"

#include <QDesktopServices>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "app/app_config.h"
#include "app/page_scheme.h"
#include "app/permissions.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

QWebEngineProfile* page_profile() {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    const QByteArray scheme(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size()));
    if (!profile->urlSchemeHandler(scheme))
        profile->installUrlSchemeHandler(scheme, new PageSchemeHandler(profile));
    return profile;
}

QString resource_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Qt's channel client and our bridge, in one function scope so that neither adds globals
// beyond what bridge.js defines on purpose.
QWebEngineScript bootstrap_script() {
    QWebEngineScript script;
    script.setName(QStringLiteral("talmira-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        QStringLiteral("(function () {\n") +
        resource_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
        resource_text(QStringLiteral(":/talmira/bridge.js")) + QStringLiteral("\n})();\n"));
    return script;
}

void open_outside(const QUrl& url) {
    if (is_openable_scheme(utf8(url.scheme()))) QDesktopServices::openUrl(url);
}

}  // namespace

WebPage::WebPage(QObject& channel_object, QObject* parent)
    : QWebEnginePage(page_profile(), parent) {
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("talmira"), &channel_object);
    setWebChannel(channel);
    scripts().insert(bootstrap_script());
    // "Скопировать список" writes the list of a check's files to the clipboard. Reading the
    // clipboard (JavascriptCanPaste) stays off.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    // A new window (target="_blank" that the page script did not take, window.open) is never
    // created here: the address goes to the system, or nowhere.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) { open_outside(request.requestedUrl()); });
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_page_origin(url)) return true;
    if (type == NavigationTypeLinkClicked && isMainFrame) open_outside(url);
    return false;
}

}  // namespace talmira::app
