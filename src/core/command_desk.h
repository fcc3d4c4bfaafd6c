#pragma once
// Where the page's calls of the app's commands are answered, in one pass from the parsed
// call to the answer: the arguments are read strictly before anything runs; a check and a
// full verification go to the check runner and are answered when they have ended, a test
// ping when the monitor has answered; a stop is answered at once, without the `Db` lock,
// since the run it stops may hold it; every other command runs on the desk's own thread, one at a
// time in the order the calls came, so a command waiting there on the database keeps neither the
// window nor the tray waiting.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/alert_sender.h"
#include "core/check_runner.h"
#include "core/commands.h"
#include "core/db.h"
#include "core/metrics_export.h"
#include "core/ping_outbox.h"
#include "core/wire.h"

namespace talmira {

class CommandDesk {
  public:
    using Answer = std::function<void(CommandResult)>;

    // `metrics`, when given, follows the changes the commands make; `database_file` is the
    // run locks' (get_coverage); `pings` sends the test pings and `alerts` the test alerts
    // (none: refused); `power` tells the list which backups wait for mains and hears a
    // change of «Проверять и от батареи».
    CommandDesk(Db& db, CheckRunner& runner, MetricsExporter* metrics,
                std::filesystem::path database_file, PingOutbox* pings = nullptr,
                AlertSender* alerts = nullptr, PowerGate* power = nullptr);
    // Waits for the job that runs, drops those not started yet.
    ~CommandDesk();
    CommandDesk(const CommandDesk&) = delete;
    CommandDesk& operator=(const CommandDesk&) = delete;

    // Answers the command `name` with `args`: `answer` is called once, from any thread; an
    // exception on the way is answered as a program fault.
    void handle(std::string_view name, const Json& args, Answer answer);

    // Runs `job` on the desk's thread after what came before: the app's own database chores,
    // in line with the commands. An exception leaving it is swallowed.
    void post(std::function<void()> job);

  private:
    void serve();

    Db& db_;
    CheckRunner& runner_;
    MetricsExporter* metrics_;
    PingOutbox* pings_;
    AlertSender* alerts_;
    PowerGate* power_;
    const std::filesystem::path database_file_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    bool closing_ = false;                    // guarded by mutex_
    std::thread thread_;
};

}  // namespace talmira
