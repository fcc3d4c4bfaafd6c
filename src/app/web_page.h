#pragma once
// The page of the main window: the app's own origin and nothing else. Navigation away is
// refused; links the user follows and new windows go to the system's opener, for http,
// https, mailto and tel only. The bridge script runs before the page's own scripts.
#include <QWebEnginePage>

class QWebChannel;

namespace talmira::app {

class WebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    // Uses the default profile, with the page scheme's handler installed on it once;
    // `channel_object` is offered to the page as "talmira".
    WebPage(QObject& channel_object, QObject* parent = nullptr);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

}  // namespace talmira::app
