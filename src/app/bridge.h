#pragma once
// The page's one door to the native side, registered on the window's web channel as
// "talmira". The page calls `call`; the answer comes back as `reply` with the same request
// id, and events reach the page as `pageEvent`. All three carry JSON text.
//
// The app's commands are handed to the command desk as they came (command_desk.h), which
// answers each; a refusal there reaches the page as {"message", "reason"}, the reason's word
// telling the page what the refusal is about. Native operations run on the GUI thread
// (dialogs answer when the user has answered). Arguments are read strictly before anything
// runs.
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "core/command_desk.h"

namespace talmira::app {

// The answer to a command that comes before start-up has attached the database: the user
// may simply try again in a moment.
inline constexpr std::string_view kStillStartingMessage =
    "Тальмира ещё запускается — повторите через несколько секунд";

class NativeOps;

class Bridge : public QObject {
    Q_OBJECT
  public:
    explicit Bridge(QObject* parent = nullptr);
    ~Bridge() override;

    // Called once by start-up, before the page can be served. Calls that arrive earlier are
    // answered with an error.
    void attach(CommandDesk& commands, NativeOps& ops);

    // Sends an event to the page. Any thread; delivered on the GUI thread in posting order.
    // Without a page listening (its window's page released, or still loading) the event is
    // dropped, never kept for a later page.
    void post_page_event(std::string name, std::string payload_json);

  public slots:
    void call(int requestId, const QString& name, const QString& argsJson);

  signals:
    void reply(int requestId, bool ok, const QString& json);
    void pageEvent(const QString& name, const QString& payloadJson);

  private:
    // Sends the answer to the call through the GUI thread's queue, also from the GUI thread
    // itself, so the page never sees an answer before its call has returned.
    void send(int request_id, bool ok, std::string json);
    Reply replier(int request_id);
    void route(int request_id, const std::string& name, const std::string& args_text,
               const Reply& answer);
    bool run_event_op(const std::string& name, const Json& args, const Reply& answer);

    struct Attached;
    std::unique_ptr<Attached> attached_;
};

}  // namespace talmira::app
