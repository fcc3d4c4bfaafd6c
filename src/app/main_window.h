#pragma once
// The main window (label "main") of the window process: the page in a web view. A close
// request hides it and is ignored, since the application lives on in the tray; where the
// desktop has no tray at all at that moment, it is minimised instead, so the window can
// never be lost.
//
// The view and its page are built when the window is first shown, so a window process
// started only to stand by costs no renderer. Their release is the app's business: it ends
// the whole window process once the window has stayed hidden for a while (window_host.h).
// GUI thread.
#include <QWidget>
#include <functional>

class QWebEngineView;

namespace talmira::app {

class WebPage;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // `channel_object` is what the page's web channel offers as "talmira".
    explicit MainWindow(QObject& channel_object, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The view and its page once built, else null.
    QWebEngineView* view() const { return view_; }
    WebPage* page() const { return page_; }

    // Whether a tray exists; asked at each close request. Replaceable for tests.
    void set_tray_probe(std::function<bool()> probe) { tray_available_ = std::move(probe); }

  signals:
    // Shown, or hidden by the app or the user (into the tray). A spontaneous hide (the window
    // system minimised it, or moved it to another desktop) is not one: the window is open.
    void shownChanged(bool shown);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void build_page();

    QObject& channel_object_;
    QWebEngineView* view_ = nullptr;
    WebPage* page_ = nullptr;
    std::function<bool()> tray_available_;
};

// Brings the window forward: un-minimise, show, raise and focus, each request independent.
void show_main_window(QWidget& window);

}  // namespace talmira::app
