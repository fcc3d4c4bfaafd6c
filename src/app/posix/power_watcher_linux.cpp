#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>

#include "app/power_watcher.h"

namespace talmira::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kOnBattery = QStringLiteral("OnBattery");
// A connection of the watcher's own: made when it starts, from DBUS_SYSTEM_BUS_ADDRESS as it
// is then, and apart from whatever else in the process talks to the system bus.
const QString kConnectionName = QStringLiteral("talmira-power");
constexpr int kAskTimeoutMs = 5000;

class UPowerWatcher final : public QObject, public PowerWatcher {
    Q_OBJECT

  public:
    explicit UPowerWatcher(PowerGate& gate)
        : gate_(gate),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnectionName)) {
        if (!bus_.isConnected()) {
            gate_.tell(std::nullopt);
            return;
        }
        bus_.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(properties_changed(QString, QVariantMap, QStringList)));
        // UPower started after the app, restarted, or gone: its answer then, or mains.
        auto* owner =
            new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& now) {
                    if (now.isEmpty()) {
                        ++asked_;
                        gate_.tell(std::nullopt);
                    } else {
                        ask();
                    }
                });
        ask();
    }

    ~UPowerWatcher() override {
        bus_.disconnect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(properties_changed(QString, QVariantMap, QStringList)));
        QDBusConnection::disconnectFromBus(kConnectionName);
    }

  private slots:
    void properties_changed(const QString& interface, const QVariantMap& changed,
                            const QStringList& invalidated) {
        if (interface != kService) return;
        if (const auto it = changed.constFind(kOnBattery); it != changed.constEnd()) {
            ++asked_;  // newer than any answer still on its way
            gate_.tell(it->toBool());
        } else if (invalidated.contains(kOnBattery)) {
            ask();
        }
    }

  private:
    // Without blocking the window: the answer comes through the event loop. Only the answer to
    // the latest question counts, and none that a signal came after.
    void ask() {
        const std::uint64_t question = ++asked_;
        QDBusMessage get =
            QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
        get << kService << kOnBattery;
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get, kAskTimeoutMs), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
                [this, question](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    if (question != asked_) return;
                    const QDBusPendingReply<QDBusVariant> reply = *call;
                    // No UPower on the bus, or one that will not say: mains.
                    if (reply.isError()) {
                        gate_.tell(std::nullopt);
                        return;
                    }
                    gate_.tell(reply.value().variant().toBool());
                });
    }

    PowerGate& gate_;
    QDBusConnection bus_;
    std::uint64_t asked_ = 0;
};

}  // namespace

std::unique_ptr<PowerWatcher> watch_power(PowerGate& gate) {
    return std::make_unique<UPowerWatcher>(gate);
}

}  // namespace talmira::app

#include "power_watcher_linux.moc"
