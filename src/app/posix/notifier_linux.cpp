#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "app/app_config.h"
#include "app/notifier.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

class FreedesktopNotifier final : public Notifier {
  public:
    void notify(const QString& title, const QString& body) override {
        try {
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected()) return;  // no session bus: the notification is lost
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            const QString identifier = qtext(kIdentifier);
            // The desktop-entry hint lets the notification server attribute it to the app.
            const QVariantMap hints{{QStringLiteral("desktop-entry"), identifier}};
            call << qtext(kProductName) << 0u << identifier << title << body << QStringList()
                 << hints << -1;
            bus.send(call);  // the reply (the notification's id) is not needed
        } catch (...) {
            // Nothing about a notification may fail the caller.
        }
    }
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(QSystemTrayIcon&) {
    return std::make_unique<FreedesktopNotifier>();
}

}  // namespace talmira::app
