#include <QSystemTrayIcon>

#include "app/notifier.h"

namespace talmira::app {
namespace {

// Windows shows a tray icon's message as a toast attributed to the application.
class TrayNotifier final : public Notifier {
  public:
    explicit TrayNotifier(QSystemTrayIcon& tray) : tray_(tray) {}
    void notify(const QString& title, const QString& body) override {
        try {
            tray_.showMessage(title, body, QSystemTrayIcon::NoIcon);
        } catch (...) {
        }
    }

  private:
    QSystemTrayIcon& tray_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(QSystemTrayIcon& tray) {
    return std::make_unique<TrayNotifier>(tray);
}

}  // namespace talmira::app
