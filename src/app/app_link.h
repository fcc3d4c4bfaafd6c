#pragma once
// The window process's connection to the app that started it (window_wire.h): the page's
// calls go up, answers, events and the app's requests to show the window come down. When
// the connection ends, for whatever reason, `ended` is emitted: the window process has
// nothing left to show. GUI thread.
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "app/window_wire.h"

namespace talmira::app {

class WindowBridge;

class AppLink : public QObject {
    Q_OBJECT
  public:
    explicit AppLink(QObject* parent = nullptr);

    // Connects to `server` and introduces itself with `token`; `bridge` receives what comes.
    void open(const QString& server, const std::string& token, WindowBridge& bridge,
              QWidget& window);

    void send_call(int request_id, const QString& name, const QString& args);
    void send_shown(bool shown);

  signals:
    void ended();

  private:
    void send(const Json& message);
    void read();
    void take(const Json& message);

    QLocalSocket socket_;
    QByteArray unsent_;
    WindowFrames frames_;
    WindowBridge* bridge_ = nullptr;
    QWidget* window_ = nullptr;
};

}  // namespace talmira::app
