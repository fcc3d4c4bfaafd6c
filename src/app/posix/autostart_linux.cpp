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

namespace talmira::app::autostart {
namespace {

QString entry_path() {
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + qtext(kIdentifier) + QStringLiteral(".desktop");
}

QString program_path() {
    // An AppImage runs from a temporary mount; the image itself is what must start.
    const QString image = qEnvironmentVariable("APPIMAGE");
    return image.isEmpty() ? QCoreApplication::applicationFilePath() : image;
}

}  // namespace

std::expected<void, std::string> enable() {
    const QString path = entry_path();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::unexpected("failed to create " + utf8(QFileInfo(path).absolutePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected("failed to write " + utf8(path));
    const std::string text = autostart_desktop_entry(utf8(program_path()));
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) return std::unexpected("failed to write " + utf8(path));
    return {};
}

std::expected<void, std::string> disable() {
    const QString path = entry_path();
    if (QFile::exists(path) && !QFile::remove(path))
        return std::unexpected("failed to remove " + utf8(path));
    return {};
}

std::expected<bool, std::string> is_enabled() {
    return QFile::exists(entry_path());
}

}  // namespace talmira::app::autostart
