// A stand-in notification server for tests: owns org.freedesktop.Notifications on the
// session bus and prints every Notify call as one JSON line on stdout. Prints "ready" once
// it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <cstdio>

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        QJsonObject hint_object;
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hint_object[it.key()] = QJsonValue::fromVariant(it.value());
        const QJsonObject line{
            {"app_name", app_name}, {"replaces_id", static_cast<qint64>(replaces_id)},
            {"app_icon", app_icon}, {"summary", summary},
            {"body", body},         {"actions", QJsonArray::fromStringList(actions)},
            {"hints", hint_object}, {"expire_timeout", expire_timeout}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        return ++last_id_;
    }
    QStringList GetCapabilities() { return capabilities_; }
    // Not of the protocol: lets a test play a server that reads bodies as markup.
    void SetCapabilities(const QStringList& capabilities) { capabilities_ = capabilities; }

  private:
    uint last_id_ = 0;
    QStringList capabilities_{QStringLiteral("body")};
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Recorder recorder;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "recorder: cannot own org.freedesktop.Notifications\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notification_recorder.moc"
