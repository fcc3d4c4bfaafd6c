/*
 * Wraps a single web view in a window, starts loading the page during construction and turns close
 * requests into hiding or minimising. `page_` is built from `view_`, so `view_` must stay declared
 * before it.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/app_config.h"
#include "app/page_scheme.h"
#include "app/qt_text.h"
#include "app/web_page.h"

namespace talmira::app {

MainWindow::MainWindow(Bridge& bridge, QWidget* parent)
    : QWidget(parent),
      view_(new QWebEngineView(this)),
      page_(new WebPage(bridge, view_)),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setObjectName(qtext(kMainWindow.label));
    setWindowTitle(qtext(kMainWindow.title));
    resize(kMainWindow.width, kMainWindow.height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPage(page_);
    page_->load(page_entry_url());
}

MainWindow::~MainWindow() {
    // The page goes before the view that shows it.
    view_->setPage(nullptr);
    delete page_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // An accepted close event would close the window; ignoring it leaves the choice of hiding or
    // minimising to the lines below.
    event->ignore();
    if (tray_available_())
        hide();
    else
        showMinimized();
}

void show_main_window(QWidget& window) {
    // Clears just the minimised bit, so a window that was maximised before comes back maximised.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace talmira::app
