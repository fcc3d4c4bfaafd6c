#include <QCryptographicHash>
#include <QStandardPaths>

#include "app/app_config.h"
#include "app/instance_key.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

// %TEMP% is the user's own folder; pipe names are machine-wide, so the pipe carries a
// digest of that folder to be per user.
QString instance_dir() {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

}  // namespace

QString instance_lock_path() {
    return instance_dir() + QLatin1Char('/') + qtext(kIdentifier) + QStringLiteral(".lock");
}

QString instance_server_name() {
    const QByteArray user =
        QCryptographicHash::hash(instance_dir().toLower().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return qtext(kIdentifier) + QLatin1Char('-') + QString::fromLatin1(user);
}

QString window_server_name(const QString& unique) {
    return qtext(kIdentifier) + QStringLiteral("-window-") + unique;
}

}  // namespace talmira::app
