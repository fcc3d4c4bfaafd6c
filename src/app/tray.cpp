#include "app/tray.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMenu>

#include "app/app_config.h"
#include "app/qt_text.h"

namespace talmira::app {
namespace {

struct MenuItem {
    const char* id;
    const char* text;
};
constexpr MenuItem kMenu[] = {{"show", "Открыть"}, {"quit", "Выход"}};

}  // namespace

Tray::Tray(const QIcon& icon, std::function<void()> show_window)
    : show_window_(std::move(show_window)), menu_(std::make_unique<QMenu>()) {
    for (const auto& item : kMenu) {
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        action->setData(QString::fromLatin1(item.id));
        connect(action, &QAction::triggered, this,
                [this, id = QString::fromLatin1(item.id)] { handle_menu_event(id); });
    }
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(qtext(kProductName));
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &Tray::handle_tray_event);
    connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, [this] { show_window_(); });
}

Tray::~Tray() {
    icon_->hide();
}

void Tray::handle_menu_event(const QString& id) {
    if (id == QLatin1String("quit")) {
        // The icon goes first, so none is left behind in the tray.
        icon_->hide();
        QCoreApplication::exit(0);
    } else if (id == QLatin1String("show"))
        show_window_();
}

void Tray::handle_tray_event(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) show_window_();
}

std::expected<std::unique_ptr<Tray>, std::string> build_tray(const QIcon& icon,
                                                             std::function<void()> show_window) {
    if (icon.isNull())
        return std::unexpected(std::string("failed to create the tray icon: no icon image"));
    auto tray = std::make_unique<Tray>(icon, std::move(show_window));
    tray->icon().show();
    return tray;
}

}  // namespace talmira::app
