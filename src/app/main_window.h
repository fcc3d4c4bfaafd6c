#pragma once
// The main window (label "main"): the page in a web view. A close request hides it and is
// ignored, since the application lives on in the tray; where the desktop has no tray at all
// at that moment, it is minimised instead, so the window can never be lost.
//
// The web view and its page exist only while they are wanted: built when the window is
// shown, released once it has stayed hidden for the release delay (kPageReleaseDelay), so an
// app that lives in the tray keeps no web engine renderer alive. A page built anew reads the
// current state as it loads; what happened meanwhile reached nobody, by design. The window
// itself lives as long as the application: the tray, later launches and the native
// operations (the parent of their dialogs) hold on to it, never to the view. GUI thread.
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

class QWebEngineView;

namespace talmira::app {

class Bridge;
class WebPage;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(Bridge& bridge, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The view and its page while they exist, else null.
    QWebEngineView* view() const { return view_; }
    WebPage* page() const { return page_; }

    // Whether a tray exists; asked at each close request. Replaceable for tests.
    void set_tray_probe(std::function<bool()> probe) { tray_available_ = std::move(probe); }
    // How long a hidden window keeps its page (page_release_delay() unless set); counted
    // from the next hide.
    void set_release_delay(std::chrono::milliseconds delay);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void build_page();
    void release_page();

    Bridge& bridge_;
    QWebEngineView* view_ = nullptr;
    WebPage* page_ = nullptr;
    QTimer release_timer_;
    std::function<bool()> tray_available_;
};

// The release delay a window starts with: kPageReleaseDelay, or the milliseconds in
// TALMIRA_TEST_PAGE_RELEASE_MS when that holds a number (the end-to-end tests set it, so a
// scenario need not wait a minute).
std::chrono::milliseconds page_release_delay();

// Brings the window forward: un-minimise, show, raise and focus, each request independent.
void show_main_window(QWidget& window);

}  // namespace talmira::app
