#pragma once
// The page's one door to the native side, registered on the window's web channel as
// "talmira". The page calls `call`; the answer comes back as `reply` with the same request
// id, and events reach the page as `pageEvent`. All three carry JSON text.
//
// Routing: the inline commands go to the command thread in arrival order; run_check_now and
// verify_backup go to the check pool, so the command thread never waits for a run; stop_check
// answers at once;
// native operations run on the GUI thread (dialogs answer when the user has answered).
// Arguments are read strictly before anything runs.
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "core/check_run.h"
#include "core/db.h"

class QThreadPool;

namespace talmira::app {

// The answer to a command that comes before start-up has attached the database: the user
// may simply try again in a moment.
inline constexpr std::string_view kStillStartingMessage =
    "Тальмира ещё запускается — повторите через несколько секунд";

class CommandQueue;
class NativeOps;

struct CommandBackend {
    Db& db;
    CheckEnv& checks;
    CommandQueue& commands;
    QThreadPool& pool;
    MetricsExporter* metrics = nullptr;  // follows the changes the commands make
};

class Bridge : public QObject {
    Q_OBJECT
  public:
    explicit Bridge(QObject* parent = nullptr);
    ~Bridge() override;

    // Called once by start-up, before the page can be served. Calls that arrive earlier are
    // answered with an error.
    void attach(const CommandBackend& backend, NativeOps& ops);

    // Sends an event to the page. Any thread; delivered on the GUI thread in posting order.
    void post_page_event(std::string name, std::string payload_json);

  public slots:
    void call(int requestId, const QString& name, const QString& argsJson);

  signals:
    void reply(int requestId, bool ok, const QString& json);
    void pageEvent(const QString& name, const QString& payloadJson);

  private:
    Reply replier(int request_id);
    void route(const std::string& name, const std::string& args_text, const Reply& answer);
    void run_command(const std::string& name, const Json& args, const Reply& answer);
    bool run_event_op(const std::string& name, const Json& args, const Reply& answer);

    struct Attached;
    std::unique_ptr<Attached> attached_;
};

}  // namespace talmira::app
