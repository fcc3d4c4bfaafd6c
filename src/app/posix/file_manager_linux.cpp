#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

#include "app/file_manager.h"

namespace talmira::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
// Long enough for a file manager that the bus starts on demand; a hung one then leaves the
// button without an answer only this long before the folder is opened instead.
constexpr int kTimeoutMs = 5000;

}  // namespace

void show_in_file_manager(const QString& file, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A pending call on a bus that is not there would never finish.
    if (!bus.isConnected()) return done(false);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: the page's call is answered when the file manager has, and the window
    // stays usable meanwhile.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(!finished->isError());
                     });
}

}  // namespace talmira::app
