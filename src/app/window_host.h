#pragma once
// The app's side of its window: the window process (window_process.h), started when the
// window is wanted and ended once it has stayed hidden for the release delay, so that the app
// in the tray holds no web engine, no page and no renderer. The page's calls reach the
// bridge through it, and the bridge's answers and events reach the page; while no window
// process is connected the bridge's events are dropped (bridge.h), never kept for a later
// page, which reads the current state as it loads.
//
// The window process connects to a server of this process's own (user-only, its name random
// for each start of the app) and proves itself with a token it was started with: random,
// one for each window process, and never on a command line. Nothing else it says is read
// before. GUI thread.
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "app/window_wire.h"

namespace talmira::app {

class Bridge;

class WindowHost : public QObject {
    Q_OBJECT
  public:
    // `program` is the window process's program (window_program()).
    WindowHost(Bridge& bridge, QString program, QObject* parent = nullptr);
    ~WindowHost() override;

    // Brings the window forward, starting its process when there is none.
    void show();
    // Shows the window minimised (a desktop without a tray, where hiding would lose it).
    void show_minimised();
    // Ends the window process (at exit).
    void close();

    // How long a hidden window keeps its process (page_release_delay() unless set).
    void set_release_delay(std::chrono::milliseconds delay);

    // The window process's id while one runs, else 0; whether it is connected and the window
    // is shown. For the tests and the memory benchmark's account.
    qint64 process_id() const;
    bool connected() const { return link_ != nullptr; }
    bool shown() const { return shown_; }

  signals:
    // A window process has connected and proved itself; its process has ended.
    void windowConnected();
    void windowEnded();

  private:
    enum class Want { nothing, show, minimised };

    void want(Want what);
    void start_process();
    void take_connection();
    void read_hello(QLocalSocket* socket, const std::shared_ptr<WindowFrames>& frames);
    void attach(QLocalSocket* socket, std::shared_ptr<WindowFrames> frames);
    void read_link();
    void take(const Json& message);
    void send(const Json& message);
    void send_wanted();
    void drop_link();
    void process_ended();

    Bridge& bridge_;
    QString program_;
    QLocalServer server_;
    std::string token_;
    QProcess* process_ = nullptr;
    QPointer<QLocalSocket> link_;
    std::shared_ptr<WindowFrames> link_frames_;
    QMetaObject::Connection reply_connection_;
    QMetaObject::Connection event_connection_;
    Want wanted_ = Want::nothing;
    bool shown_ = false;
    bool process_connected_ = false;  // the running process has connected once
    QTimer release_timer_;
    QTimer kill_timer_;
    // The bridge's request ids stand for the page's: a page's ids start again with each
    // process, and an answer for a page that has gone must reach no later one.
    int next_request_ = 1;
    std::map<int, int> page_requests_;
};

// The window process's program: beside this program (the build tree, Windows), else in the
// libexec folder beside its bin folder (an installed Linux package).
QString window_program();

// The release delay a window host starts with: kPageReleaseDelay, or the milliseconds in
// TALMIRA_TEST_PAGE_RELEASE_MS when that holds a number (the end-to-end tests set it, so a
// scenario need not wait a minute).
std::chrono::milliseconds page_release_delay();

}  // namespace talmira::app
