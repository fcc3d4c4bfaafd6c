/*
 * Switches the app's start at login on and off through a single value, named after the product,
 * under the current user's Run key. Each function opens the key anew, so no state is held between
 * calls, and refresh() goes through enable() to rewrite an entry.
 */
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "app/app_config.h"
#include "app/autostart.h"
#include "app/launch_options.h"
#include "app/qt_text.h"

namespace talmira::app::autostart {
namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

}  // namespace

std::expected<void, std::string> enable() {
    QSettings key(kRunKey, QSettings::NativeFormat);
    key.setValue(qtext(kProductName), qtext(run_key_command(utf8(QDir::toNativeSeparators(
                                          QCoreApplication::applicationFilePath())))));
    // The status is read only after the sync, so that a failed write reaches the caller as an
    // error.
    key.sync();
    if (key.status() != QSettings::NoError)
        return std::unexpected(std::string(
            "Не удалось включить автозапуск: запись в реестр Windows (раздел Run) не удалась"));
    return {};
}

std::expected<void, std::string> disable() {
    QSettings key(kRunKey, QSettings::NativeFormat);
    key.remove(qtext(kProductName));
    key.sync();
    if (key.status() != QSettings::NoError)
        return std::unexpected(std::string(
            "Не удалось выключить автозапуск: запись в реестр Windows (раздел Run) не удалась"));
    return {};
}

// Only the value's name is looked for: an entry holding another path or command still counts as
// enabled.
std::expected<bool, std::string> is_enabled() {
    QSettings key(kRunKey, QSettings::NativeFormat);
    return key.contains(qtext(kProductName));
}

std::expected<void, std::string> refresh() {
    QSettings key(kRunKey, QSettings::NativeFormat);
    // The value of the earlier versions: the program alone, quoted.
    const QString earlier = QLatin1Char('"') +
                            QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
                            QLatin1Char('"');
    // An absent value reads as an empty string, which never equals the quoted path, so an
    // autostart that is off stays off.
    if (key.value(qtext(kProductName)).toString() != earlier) return {};
    return enable();
}

}  // namespace talmira::app::autostart
