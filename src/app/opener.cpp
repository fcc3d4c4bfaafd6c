/*
 * Passes links to the desktop once their scheme is accepted, and reveals files through the file
 * manager with the containing folder as fallback. `open_url` and `open_folder` return their result
 * directly, while `reveal` sends its own through the reply. Error texts quote the input by way of
 * `quoted`.
 */
#include "app/opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/file_manager.h"
#include "app/permissions.h"
#include "app/qt_text.h"
#include "base/utf8.h"

namespace talmira::app {
namespace {

std::string quoted(const std::string& text) {
    return "«" + quote_input(text) + "»";
}

// `absolutePath()` leaves off the last component: for /a/b/c.txt it opens /a/b.
Result open_folder(const QFileInfo& item, const std::string& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(item.absolutePath())))
        return std::unexpected("Не удалось показать " + quoted(path) +
                               " в папке: не найден файловый менеджер");
    return Json(nullptr);
}

}  // namespace

Result open_url(const std::string& url) {
    const QUrl parsed(qtext(url), QUrl::StrictMode);
    if (!parsed.isValid() || !is_openable_scheme(utf8(parsed.scheme())))
        return std::unexpected("Такие ссылки не открываются: " + quoted(url) +
                               " — только http, https, mailto и tel");
    if (!QDesktopServices::openUrl(parsed))
        return std::unexpected("Не удалось открыть ссылку " + quoted(url));
    return Json(nullptr);
}

void reveal(const std::string& path, const Reply& answer) {
    const QFileInfo item(qtext(path));
    if (path.empty() || (!item.exists() && !QFileInfo(item.absolutePath()).isDir()))
        return answer(std::unexpected("Файл не найден, и его папки тоже нет: " + quoted(path)));
    // A file manager asked to select a file that is not there shows nothing, or an error:
    // a vanished file is shown by the folder it was in.
    if (!item.exists()) return answer(open_folder(item, path));
    // The callback may run after `reveal` has returned, so it holds copies of the item, path and
    // reply. It answers in both cases: null if the file was shown, otherwise whatever opening the
    // folder gives.
    show_in_file_manager(item.absoluteFilePath(), [item, path, answer](bool shown) {
        answer(shown ? Result(Json(nullptr)) : open_folder(item, path));
    });
}

}  // namespace talmira::app
