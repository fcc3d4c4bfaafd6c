#pragma once
// Shared pieces of the shell's tests: waiting on the event loop, a temporary database, a
// notifier that records, the bridge wired as start-up wires it, and running page scripts.
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/bridge.h"
#include "app/native_ops.h"
#include "app/notifier.h"
#include "app/page_announcer.h"
#include "app/update_service.h"
#include "app/window_bridge.h"
#include "core/check_run.h"
#include "core/check_runner.h"
#include "core/command_desk.h"
#include "core/db.h"
#include "core/ping_delivery.h"
#include "core/wire.h"

class QWebEnginePage;

namespace talmira::app::test {

// Runs the event loop until `condition` holds; false when it never did. The limit only
// stops a broken test from hanging; nothing is asserted about how long it took.
bool wait_until(const std::function<bool()>& condition, int limit_ms = 60'000);

struct TempDatabase {
    TempDatabase();
    QTemporaryDir dir;
    std::filesystem::path file;
    std::unique_ptr<Db> db;
};

// What the page and the checks were told, in the order it reached the GUI thread:
// "notify:<title>|<body>" and "event:<name>:<payload>".
using Timeline = std::vector<QString>;

class RecordingNotifier final : public Notifier {
  public:
    explicit RecordingNotifier(Timeline& timeline) : timeline_(timeline) {}
    void notify(const QString& title, const QString& body) override {
        timeline_.push_back(QStringLiteral("notify:") + title + QLatin1Char('|') + body);
    }

  private:
    Timeline& timeline_;
};

struct Answer {
    bool ok = false;
    QString json;
};

// The bridge with its command desk, check runner, announcer, updater and native operations,
// around a temporary database; with `with_page`, the real main window loading the real page,
// its window bridge wired to the app's bridge in this process as the window process's link
// wires it through the socket.
// The updater is the compiled-in one unless `updater` is given; either way its exit request
// is only counted in `exit_requests`.
class BridgeRig {
  public:
    explicit BridgeRig(bool with_page = false, std::optional<UpdaterRuntime> updater = {});
    ~BridgeRig();

    void call(int id, const QString& name, const QString& args = QStringLiteral("{}"));
    // Waits for the answer to `id`.
    Answer answer(int id);
    bool answered(int id) const;

    TempDatabase database;
    Timeline timeline;
    std::vector<int> answer_order;
    RecordingNotifier notifier{timeline};
    Bridge bridge;
    WindowBridge window_bridge{
        [this](int id, const QString& name, const QString& args) { bridge.call(id, name, args); }};
    std::unique_ptr<QWidget> window;
    PageAnnouncer announcer{notifier, bridge};
    CheckEnv env;
    CheckRunner runner{env};
    CheckStops& stops = runner.stops();
    // Test pings only: the rig's checks send theirs where a test's listener says.
    PingDelivery pings{PingDeliveryOptions{.http = {.timeout = std::chrono::seconds(2)}}, {}};
    CommandDesk commands{*database.db, runner, nullptr, database.file, &pings};
    int exit_requests = 0;
    std::unique_ptr<UpdateService> updates;
    std::unique_ptr<NativeOps> ops;

  private:
    std::map<int, Answer> answers_;
};

// An answer's JSON, and the arguments of add_backup for a daily backup.
Json parsed(const Answer& a);
// The text of a refusal: a command's comes with its reason, the bridge's own is the text.
std::string refusal_text(const Answer& a);
QString add_args(const QString& name, const QString& path);

// Runs a script in the page and returns its value.
QVariant run_js(QWebEnginePage& page, const QString& script);

// Evaluates `expression` (a value or a promise) in the page and waits for it to settle:
// ok with the JSON of the value, or not ok with the rejection as text.
Answer await_js(QWebEnginePage& page, const QString& expression);

// Waits until the page has loaded and its bridge is connected.
bool wait_page_ready(QWebEnginePage& page);

}  // namespace talmira::app::test
