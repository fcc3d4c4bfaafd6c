#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/app_config.h"
#include "app/instance_key.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

// $XDG_RUNTIME_DIR is private to the user. Without it, a folder of our own in the temp dir,
// named by uid, and used only when it really is ours and private.
QString instance_dir() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty()) return dir;
    dir = QDir::tempPath() + QLatin1Char('/') + qtext(kIdentifier) + QLatin1Char('-') +
          QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(dir);
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    if (info.ownerId() != ::getuid() || (info.permissions() & others))
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return dir;
}

}  // namespace

QString instance_lock_path() {
    return instance_dir() + QLatin1Char('/') + qtext(kIdentifier) + QStringLiteral(".lock");
}

QString instance_server_name() {
    return instance_dir() + QLatin1Char('/') + qtext(kIdentifier) + QStringLiteral(".sock");
}

QString window_server_name(const QString& unique) {
    return instance_dir() + QLatin1Char('/') + qtext(kIdentifier) + QStringLiteral("-window-") +
           unique + QStringLiteral(".sock");
}

}  // namespace talmira::app
