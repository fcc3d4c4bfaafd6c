#pragma once
// The page's one door in the window process, registered on the page's web channel as
// "talmira" with the app's bridge's own three members (bridge.h): the page calls `call`, and
// the answer comes back as `reply` with the same request id; events reach it as `pageEvent`.
// What concerns the window itself (showing and hiding it, its dialogs, whose parent it is)
// is done here; every other call goes upstream to the app, whose answers and events are
// handed back through deliver_reply and deliver_event. GUI thread.
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "app/reply.h"

class QWidget;

namespace talmira::app {

class WindowBridge : public QObject {
    Q_OBJECT
  public:
    using Upstream = std::function<void(int request_id, const QString& name, const QString& args)>;

    explicit WindowBridge(Upstream upstream, QObject* parent = nullptr);

    // The main window: the parent of dialogs and the target of show and hide. Given before
    // the window is first shown (the window's page is what calls).
    void attach_window(QWidget& window) { window_ = &window; }

    // From the app. An event without a page listening (still loading) is dropped.
    void deliver_reply(int request_id, bool ok, const QString& json);
    void deliver_event(const QString& name, const QString& payload_json);

  public slots:
    void call(int requestId, const QString& name, const QString& argsJson);

  signals:
    void reply(int requestId, bool ok, const QString& json);
    void pageEvent(const QString& name, const QString& payloadJson);

  private:
    using Handler = std::function<void(const Json& args, const Reply& answer)>;
    // True when the call is the window's own (and is answered by it).
    bool run_here(int request_id, const QString& name, const QString& args_json);

    Upstream upstream_;
    QWidget* window_ = nullptr;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace talmira::app
