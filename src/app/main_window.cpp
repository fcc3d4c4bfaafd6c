/*
 * Builds the web page on the first show, so a window that is never shown loads nothing. A close
 * request only hides or minimises the window, and the page stays loaded for the next show.
 * shownChanged follows the program's own shows and hides.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/app_config.h"
#include "app/page_scheme.h"
#include "app/qt_text.h"
#include "app/web_page.h"

namespace talmira::app {

MainWindow::MainWindow(QObject& channel_object, QWidget* parent)
    : QWidget(parent),
      channel_object_(channel_object),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setObjectName(qtext(kMainWindow.label));
    setWindowTitle(qtext(kMainWindow.title));
    resize(kMainWindow.width, kMainWindow.height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

MainWindow::~MainWindow() {
    // The page goes before the view that shows it; the web channel goes with the page.
    if (view_) view_->setPage(nullptr);
    delete page_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // An accepted close would hide the window even where no tray could bring it back.
    event->ignore();
    if (tray_available_())
        hide();
    else
        showMinimized();
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!page_) build_page();
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when the user restores a minimised
    // window, and are not reported.
    if (!event->spontaneous()) emit shownChanged(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) emit shownChanged(false);
}

void MainWindow::build_page() {
    view_ = new QWebEngineView(this);
    page_ = new WebPage(channel_object_, view_);
    layout()->addWidget(view_);
    view_->setPage(page_);
    page_->load(page_entry_url());
}

void show_main_window(QWidget& window) {
    // show() alone would leave it minimised; clearing just this flag lets a maximised window come
    // back maximised.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace talmira::app
