// Notifications on Linux, through a private session bus to a recorder that owns
// org.freedesktop.Notifications.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSystemTrayIcon>
#include <thread>

#include "app/notifier.h"
#include "core/announce.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// One private bus and one recorder for the whole process: Qt's session bus connection is
// made once, on first use, from DBUS_SESSION_BUS_ADDRESS.
class DesktopNotifications : public testing::Test {
  protected:
    // The order matters: the bus must print its address before the variable can be set, and the
    // variable must be set before the recorder starts, because the recorder inherits it, and
    // before this process first asks for its session bus.
    static void SetUpTestSuite() {
        bus_ = new QProcess;
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_->waitForStarted());
        ASSERT_TRUE(wait_until([] { return bus_->canReadLine(); }));
        const QByteArray address = bus_->readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        recorder_ = new QProcess;
        // Only standard error is passed through; standard output stays readable here, as it
        // carries the notifications.
        recorder_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder_->start(QStringLiteral(TALMIRA_NOTIFICATION_RECORDER));
        // The recorder prints this line after it owns the name, so a notification sent from here
        // on has a receiver.
        ASSERT_TRUE(wait_until([] { return recorder_->canReadLine(); }));
        ASSERT_EQ(recorder_->readLine(), "ready\n");
    }
    static void TearDownTestSuite() {
        // The recorder goes before the bus it is connected to. Either pointer is null when the
        // setup stopped early.
        for (QProcess* p : {recorder_, bus_}) {
            if (!p) continue;
            p->kill();
            p->waitForFinished();
            delete p;
        }
    }

    // The next notification the recorder saw.
    static QJsonObject next_notification() {
        // A timeout gives an empty object, so the caller's comparisons fail instead of hanging.
        // Each call uses up one line, and the recorder is shared by the tests, so a notification
        // left unread would be taken for the next test's.
        if (!wait_until([] { return recorder_->canReadLine(); })) return {};
        return QJsonDocument::fromJson(recorder_->readLine()).object();
    }

    static inline QProcess* bus_ = nullptr;
    static inline QProcess* recorder_ = nullptr;
};

TEST_F(DesktopNotifications, NotifyReachesTheServerAsTheApp) {
    QSystemTrayIcon tray;
    auto notifier = make_desktop_notifier(tray);
    notifier->notify(QStringLiteral("Проблема с бэкапом «Фото \"дом\"»"),
                     QStringLiteral("Путь недоступен; и ещё"));
    const QJsonObject n = next_notification();
    EXPECT_EQ(n[QStringLiteral("app_name")].toString(), QStringLiteral("Тальмира"));
    EXPECT_EQ(n[QStringLiteral("summary")].toString(),
              QStringLiteral("Проблема с бэкапом «Фото \"дом\"»"));
    EXPECT_EQ(n[QStringLiteral("body")].toString(), QStringLiteral("Путь недоступен; и ещё"));
    EXPECT_EQ(n[QStringLiteral("replaces_id")].toInt(), 0);
    EXPECT_EQ(n[QStringLiteral("app_icon")].toString(), QStringLiteral("ru.talmira.desktop"));
    EXPECT_TRUE(n[QStringLiteral("actions")].toArray().isEmpty());
    EXPECT_EQ(n[QStringLiteral("hints")].toObject()[QStringLiteral("desktop-entry")].toString(),
              QStringLiteral("ru.talmira.desktop"));
    EXPECT_EQ(n[QStringLiteral("expire_timeout")].toInt(), -1);
}

// A file named like markup reaches the user as its name: escaped for a server that reads
// bodies as markup, unchanged for one that shows them as text. The summary is text to all.
TEST_F(DesktopNotifications, BodiesAreTextWhateverTheServerReads) {
    const QString name = QStringLiteral("<img src=x onerror=alert(1)>.jpg & <b>Фото</b>");
    struct Case {
        QStringList capabilities;
        QString body;
    };
    // The ampersand has to be escaped before the angle brackets: the other way round, "<b>" would
    // end up as "&amp;lt;b&amp;gt;". The plain case comes last and leaves the recorder with the
    // capabilities it started with.
    const Case cases[] = {
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("&lt;img src=x onerror=alert(1)&gt;.jpg &amp; &lt;b&gt;Фото&lt;/b&gt;")},
        {{QStringLiteral("body")}, name},
    };
    for (const Case& c : cases) {
        QDBusMessage set = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("SetCapabilities"));
        set << c.capabilities;
        // The call blocks until the recorder has replied, so the new capabilities hold before the
        // notification is sent.
        ASSERT_EQ(QDBusConnection::sessionBus().call(set).type(), QDBusMessage::ReplyMessage);
        QSystemTrayIcon tray;
        // Made anew for each case, so the result does not depend on whether a notifier asks for
        // the capabilities once or every time.
        auto notifier = make_desktop_notifier(tray);
        notifier->notify(QStringLiteral("Проблема с бэкапом «<i>x</i>»"), name);
        const QJsonObject n = next_notification();
        EXPECT_EQ(n[QStringLiteral("body")].toString(), c.body)
            << c.capabilities.join(',').toStdString();
        EXPECT_EQ(n[QStringLiteral("summary")].toString(),
                  QStringLiteral("Проблема с бэкапом «<i>x</i>»"));
    }
}

TEST_F(DesktopNotifications, ACheckAnnouncesThroughTheDesktopAndThePage) {
    QSystemTrayIcon tray;
    auto notifier = make_desktop_notifier(tray);
    Bridge bridge;
    PageAnnouncer announcer(*notifier, bridge);
    QStringList events;
    // Connected without a context object, so the lambda runs in whichever thread emits the signal.
    QObject::connect(&bridge, &Bridge::pageEvent, [&](const QString& name, const QString& payload) {
        events << name + QLatin1Char('=') + payload;
    });

    // Filled in by position, so the values must follow the order of the fields in Backup.
    const Backup backup{"id-1",
                        "Диск",
                        "/mnt/x",
                        Schedule::daily,
                        "2024-01-01T00:00:00+00:00",
                        std::nullopt,
                        CheckStatus::pending,
                        std::nullopt};
    CheckOutcome outcome;
    outcome.run.status = CheckStatus::warning;
    outcome.run.message = "Папка пуста";
    // The check announces from a thread other than the one that made the tray icon, the notifier
    // and the bridge.
    std::thread check([&] { announce_check(outcome, backup, announcer); });
    // The join runs no event loop, so announce_check must return without waiting for this thread
    // to handle anything. It also keeps the locals captured by reference alive until the thread is
    // done.
    check.join();

    const QJsonObject n = next_notification();
    EXPECT_EQ(n[QStringLiteral("summary")].toString(),
              QStringLiteral("Стоит проверить бэкап «Диск»"));
    EXPECT_EQ(n[QStringLiteral("body")].toString(), QStringLiteral("Папка пуста"));
    // The page event may come only after the join, once this thread handles its events, hence the
    // wait.
    EXPECT_TRUE(wait_until([&] { return !events.isEmpty(); }));
    // The whole list is compared, so a second event already received would fail too. The payload
    // is a JSON string, which is why the id stands in quotes.
    EXPECT_EQ(events, QStringList{QStringLiteral("backup-checked=\"id-1\"")});
}

}  // namespace
}  // namespace talmira::app::test
