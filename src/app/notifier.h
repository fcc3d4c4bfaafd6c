#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus on Linux, the tray
// icon's message on Windows. Fire and forget: whether the desktop shows it is not reported.
// GUI thread only.
#include <QString>
#include <memory>

class QSystemTrayIcon;

namespace talmira::app {

class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void notify(const QString& title, const QString& body) = 0;
};

// The notifier of this platform; `tray` is the application's tray icon (used on Windows).
std::unique_ptr<Notifier> make_desktop_notifier(QSystemTrayIcon& tray);

}  // namespace talmira::app
