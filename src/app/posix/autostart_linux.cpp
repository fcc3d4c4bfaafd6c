/*
 * Keeps autostart as one desktop entry file in the user's configuration folder, and the presence
 * of that file is the whole state. Enabling writes it, disabling removes it, and the query looks
 * for it; refresh() rewrites an entry of an earlier form by going through enable(). They all take
 * the path from entry_path(), so they act on the same file.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/app_config.h"
#include "app/autostart.h"
#include "app/desktop_entry.h"
#include "app/qt_text.h"
#include "base/utf8.h"

namespace talmira::app::autostart {
namespace {

QString entry_path() {
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + qtext(kIdentifier) + QStringLiteral(".desktop");
}

std::string shown(const QString& path) {
    return "«" + quote_input(utf8(path), 200) + "»";
}

QString program_path() {
    // An AppImage runs from a temporary mount; the image itself is what must start.
    const QString image = qEnvironmentVariable("APPIMAGE");
    // An unset and an empty APPIMAGE both read as empty, and the running executable's own path is
    // used then.
    return image.isEmpty() ? QCoreApplication::applicationFilePath() : image;
}

}  // namespace

std::expected<void, std::string> enable() {
    const QString path = entry_path();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected("Не удалось создать папку автозапуска " + shown(folder));
    // QSaveFile writes to a temporary file and replaces the entry at commit(), so a failure on the
    // way leaves an existing entry as it was.
    QSaveFile file(path);
    const std::string text = autostart_desktop_entry(utf8(program_path()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit())
        return std::unexpected("Не удалось записать файл автозапуска " + shown(path) + ": " +
                               utf8(file.errorString()));
    return {};
}

std::expected<void, std::string> disable() {
    const QString path = entry_path();
    QFile file(path);
    // No entry means autostart is already off, which counts as success.
    if (file.exists() && !file.remove())
        return std::unexpected("Не удалось удалить файл автозапуска " + shown(path) + ": " +
                               utf8(file.errorString()));
    return {};
}

std::expected<bool, std::string> is_enabled() {
    return QFile::exists(entry_path());
}

// Without a readable entry this does nothing, so it doesn't turn autostart on for a user who has
// it off.
std::expected<void, std::string> refresh() {
    QFile file(entry_path());
    if (!file.open(QIODevice::ReadOnly)) return {};  // none, or not ours to read
    // The newlines on both sides make the whole line match: for a value of /opt/app,
    // "Exec=/opt/app" is rewritten, while "Exec=/opt/app --flag" and "TryExec=/opt/app" are left
    // alone.
    const std::string text = file.readAll().toStdString();
    const std::string program = utf8(program_path());
    // The Exec line of the earlier entries: the program alone.
    if (text.find("\nExec=" + desktop_exec_value(program) + "\n") == std::string::npos) return {};
    return enable();
}

}  // namespace talmira::app::autostart
