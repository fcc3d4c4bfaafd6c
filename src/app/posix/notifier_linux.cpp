#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "app/app_config.h"
#include "app/notifier.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The body as text: a server that reads bodies as markup would otherwise take a file or
// backup name such as "<img src=x>.jpg" for markup.
QString markup_escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

class FreedesktopNotifier final : public Notifier {
  public:
    void notify(const QString& title, const QString& body) override {
        try {
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!bus.isConnected()) return;  // no session bus: the notification is lost
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
            const QString identifier = qtext(kIdentifier);
            // The desktop-entry hint lets the notification server attribute it to the app.
            const QVariantMap hints{{QStringLiteral("desktop-entry"), identifier}};
            // The summary is plain text to every server; the body only to some.
            call << qtext(kProductName) << 0u << identifier << title
                 << (body_is_markup(bus) ? markup_escaped(body) : body) << QStringList() << hints
                 << -1;
            bus.send(call);  // the reply (the notification's id) is not needed
        } catch (...) {
            // Nothing about a notification may fail the caller.
        }
    }

  private:
    // Asked once, at the first notification: whether the server takes the body as markup.
    // A server that does not answer is taken to read markup, the safe reading of an
    // escaped text.
    bool body_is_markup(QDBusConnection& bus) {
        if (!markup_) {
            const QDBusMessage reply =
                bus.call(QDBusMessage::createMethodCall(kService, kPath, kService,
                                                        QStringLiteral("GetCapabilities")),
                         QDBus::Block, 2000);
            markup_ = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
                      reply.arguments().constFirst().toStringList().contains(
                          QStringLiteral("body-markup"));
        }
        return *markup_;
    }

    std::optional<bool> markup_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(QSystemTrayIcon&) {
    return std::make_unique<FreedesktopNotifier>();
}

}  // namespace talmira::app
