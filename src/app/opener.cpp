#include "app/opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/permissions.h"
#include "app/qt_text.h"
#include "core/utf8.h"

namespace talmira::app {

Result open_url(const std::string& url) {
    const QUrl parsed(qtext(url), QUrl::StrictMode);
    if (!parsed.isValid() || !is_openable_scheme(utf8(parsed.scheme())))
        return std::unexpected("not opening " + quote_input(url) +
                               ": only http, https, mailto and tel links open");
    if (!QDesktopServices::openUrl(parsed))
        return std::unexpected("failed to open " + quote_input(url));
    return Json(nullptr);
}

Result reveal(const std::string& path) {
    const QFileInfo item(qtext(path));
    // A file that has vanished is shown by the folder it was in, while that folder is there.
    if (path.empty() || (!item.exists() && !QFileInfo(item.absolutePath()).isDir()))
        return std::unexpected("path not found: " + quote_input(path));
    const QString folder = item.absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return std::unexpected("failed to reveal " + quote_input(path));
    return Json(nullptr);
}

}  // namespace talmira::app
