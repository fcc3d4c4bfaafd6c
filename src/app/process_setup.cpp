/*
 * Sets up Qt for the whole process: a message handler that discards its input, then names and
 * locale through static setters, then the translation and icon, which need the application object.
 */
#include "app/process_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/app_config.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void drop_qt_messages() {
    qInstallMessageHandler(drop_message);
}

void name_application() {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QCoreApplication::setApplicationName(qtext(kIdentifier));
    QCoreApplication::setApplicationVersion(qtext(kVersion));
    QGuiApplication::setApplicationDisplayName(qtext(kProductName));
    QGuiApplication::setDesktopFileName(qtext(kIdentifier));
}

void dress_application(QApplication& qt) {
    // Owned by the application, because installing a translator doesn't transfer ownership. If
    // loading fails, Qt's texts stay untranslated and startup goes on.
    auto* translator = new QTranslator(&qt);
    if (translator->load(QStringLiteral("qtbase_ru"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QApplication::setWindowIcon(
        QIcon::fromTheme(qtext(kIdentifier), QIcon(QStringLiteral(":/talmira/icon-32.png"))));
}

}  // namespace talmira::app
