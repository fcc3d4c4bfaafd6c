// A stand-in file manager for tests: owns org.freedesktop.FileManager1 on the session bus
// and prints every ShowItems call as one JSON line on stdout. With --refuse it answers each
// call with a D-Bus error, as a file manager that cannot show the file does. Prints "ready"
// once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <cstdio>

class Recorder : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    explicit Recorder(bool refuse) : refuse_(refuse) {}

  public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id) {
        const QJsonObject line{{"uris", QJsonArray::fromStringList(uris)},
                               {"startup_id", startup_id}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (refuse_) sendErrorReply(QDBusError::Failed, QStringLiteral("The file cannot be shown"));
    }

  private:
    bool refuse_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Recorder recorder(app.arguments().contains(QStringLiteral("--refuse")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &recorder,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "recorder: cannot own org.freedesktop.FileManager1\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "file_manager_recorder.moc"
