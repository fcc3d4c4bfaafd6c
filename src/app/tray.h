#pragma once
// The tray icon: the application's icon, the tooltip "Тальмира" and a menu of "Открыть"
// (id show) and "Выход" (id quit). A left click brings the window forward, and so does a
// click on a message the icon showed (Windows' notifications); the menu opens on the right
// button only. One per process, unchanged from start-up to exit. GUI thread.
#include <QObject>
#include <QSystemTrayIcon>
#include <expected>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QIcon;

namespace talmira::app {

class Tray : public QObject {
    Q_OBJECT
  public:
    // `show_window` brings the main window forward.
    Tray(const QIcon& icon, std::function<void()> show_window);
    ~Tray() override;

    QSystemTrayIcon& icon() { return *icon_; }
    QMenu& menu() { return *menu_; }

    // By item id: "quit" ends the application with code 0, "show" brings the window
    // forward, anything else does nothing.
    void handle_menu_event(const QString& id);
    // Only the left button's click acts: it brings the window forward.
    void handle_tray_event(QSystemTrayIcon::ActivationReason reason);

  private:
    std::function<void()> show_window_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// Creates the two menu items, the menu and the icon, and shows the icon (where the desktop
// has no tray yet, it appears as soon as one does). Fails only without an icon image.
std::expected<std::unique_ptr<Tray>, std::string> build_tray(const QIcon& icon,
                                                             std::function<void()> show_window);

}  // namespace talmira::app
