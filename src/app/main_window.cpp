#include "app/main_window.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <charconv>

#include "app/app_config.h"
#include "app/page_scheme.h"
#include "app/qt_text.h"
#include "app/web_page.h"

namespace talmira::app {

MainWindow::MainWindow(Bridge& bridge, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setObjectName(qtext(kMainWindow.label));
    setWindowTitle(qtext(kMainWindow.title));
    resize(kMainWindow.width, kMainWindow.height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    release_timer_.setSingleShot(true);
    release_timer_.setInterval(page_release_delay());
    connect(&release_timer_, &QTimer::timeout, this, [this] {
        if (!isVisible()) release_page();
    });
}

MainWindow::~MainWindow() {
    release_page();
}

void MainWindow::set_release_delay(std::chrono::milliseconds delay) {
    release_timer_.setInterval(delay);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (tray_available_())
        hide();
    else
        showMinimized();
}

void MainWindow::showEvent(QShowEvent* event) {
    release_timer_.stop();
    if (!page_) build_page();
    QWidget::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
    // A spontaneous hide is the window system's (minimised, another desktop): the window is
    // still open and keeps its page.
    if (!event->spontaneous()) release_timer_.start();
    QWidget::hideEvent(event);
}

void MainWindow::build_page() {
    // The default profile stays: a profile of the page's own, released with it, freed
    // nothing measurable beyond the page's renderer.
    view_ = new QWebEngineView(this);
    page_ = new WebPage(bridge_, view_);
    layout()->addWidget(view_);
    view_->setPage(page_);
    page_->load(page_entry_url());
}

void MainWindow::release_page() {
    if (!page_) return;
    // The page goes before the view that shows it. The web channel goes with the page, and
    // with it every connection to the bridge; the renderer process ends with the page.
    view_->setPage(nullptr);
    delete page_;
    page_ = nullptr;
    delete view_;
    view_ = nullptr;
}

std::chrono::milliseconds page_release_delay() {
    const QByteArray text = qgetenv("TALMIRA_TEST_PAGE_RELEASE_MS");
    long long ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.isEmpty() || error != std::errc() || end != text.data() + text.size() || ms < 0)
        return kPageReleaseDelay;
    return std::chrono::milliseconds(ms);
}

void show_main_window(QWidget& window) {
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace talmira::app
