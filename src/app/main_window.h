#pragma once
// The main window (label "main"): the page in a web view. A close request hides it and is
// ignored, since the application lives on in the tray; where the desktop has no tray at all
// at that moment, it is minimised instead, so the window can never be lost.
#include <QWidget>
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

    QWebEngineView& view() const { return *view_; }
    WebPage& page() const { return *page_; }

    // Whether a tray exists; asked at each close request. Replaceable for tests.
    void set_tray_probe(std::function<bool()> probe) { tray_available_ = std::move(probe); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWebEngineView* view_;
    WebPage* page_;
    std::function<bool()> tray_available_;
};

// Brings the window forward: un-minimise, show, raise and focus, each request independent.
void show_main_window(QWidget& window);

}  // namespace talmira::app
