/*
 * Lets a test drive the asynchronous bridge and page as if they were synchronous: a call or script
 * goes out, and the event loop turns until its result has landed. The rig's constructor does the
 * wiring before a test can call anything, and its listeners fill the records that tests read
 * afterwards.
 */
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include "app/main_window.h"

namespace talmira::app::test {

bool wait_until(const std::function<bool()>& condition, int limit_ms) {
    return QTest::qWaitFor(condition, limit_ms);
}

// db is declared after dir, so it is destroyed before the temporary folder is removed.
TempDatabase::TempDatabase() : file(dir.filePath(QStringLiteral("dorvane.sqlite3")).toStdString()) {
    auto connection = open_database_file(file);
    if (!connection) throw std::runtime_error(connection.error());
    db = std::make_unique<Db>(std::move(*connection));
}

BridgeRig::BridgeRig(bool with_page, std::optional<UpdaterRuntime> updater)
    : env{*database.db, announcer, database.file} {
    if (with_page) {
        window = std::make_unique<MainWindow>(window_bridge);
        // Connected ahead of the recording listeners below; Qt runs slots in connection order, so
        // the page's delivery comes first.
        QObject::connect(&bridge, &Bridge::reply, &window_bridge, &WindowBridge::deliver_reply);
        QObject::connect(&bridge, &Bridge::pageEvent, &window_bridge, &WindowBridge::deliver_event);
    } else {
        window = std::make_unique<QWidget>();
    }
    window_bridge.attach_window(*window);
    UpdaterRuntime runtime = updater ? std::move(*updater) : compiled_in_updater().value();
    // Set after the choice above, so it replaces even an exit_app that a test passed in.
    runtime.exit_app = [this] { ++exit_requests; };
    updates = std::make_unique<UpdateService>(
        std::move(runtime), [this](std::string name, std::string payload) {
            bridge.post_page_event(std::move(name), std::move(payload));
        });
    ops = std::make_unique<NativeOps>(notifier, *updates);
    bridge.attach(commands, *ops);
    QObject::connect(&bridge, &Bridge::reply, &bridge,
                     [this](int id, bool ok, const QString& json) {
                         answers_[id] = Answer{ok, json};
                         answer_order.push_back(id);
                     });
    QObject::connect(
        &bridge, &Bridge::pageEvent, &bridge, [this](const QString& name, const QString& payload) {
            timeline.push_back(QStringLiteral("event:") + name + QLatin1Char(':') + payload);
        });
}

BridgeRig::~BridgeRig() {
    // Members would otherwise go in reverse order of declaration, with the runner, commands and
    // ops gone before the window. Here the window goes while all of them still exist.
    window.reset();
}

Json parsed(const Answer& a) {
    return Json::parse(a.json.toStdString());
}

std::string refusal_text(const Answer& a) {
    const Json j = parsed(a);
    return j.is_object() ? j.value("message", std::string()) : j.get<std::string>();
}

QString add_args(const QString& name, const QString& path) {
    Json args = {
        {"new",
         {{"name", name.toStdString()}, {"path", path.toStdString()}, {"schedule", "daily"}}}};
    return QString::fromStdString(args.dump());
}

void BridgeRig::call(int id, const QString& name, const QString& args) {
    bridge.call(id, name, args);
}

bool BridgeRig::answered(int id) const {
    return answers_.count(id) != 0;
}

// An answer stays stored after it is read, so a reused id returns the old one at once; give each
// call its own id.
Answer BridgeRig::answer(int id) {
    if (!wait_until([&] { return answered(id); }))
        return Answer{false, QStringLiteral("<no answer>")};
    return answers_[id];
}

QVariant run_js(QWebEnginePage& page, const QString& script) {
    QVariant result;
    // A separate flag is needed because a script that yields undefined leaves result an invalid
    // QVariant.
    bool done = false;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    wait_until([&] { return done; });
    return result;
}

Answer await_js(QWebEnginePage& page, const QString& expression) {
    static int counter = 0;
    // Each call gets its own slot, so a promise that settles late cannot overwrite another call's
    // result.
    const QString slot = QStringLiteral("window.__settled%1").arg(++counter);
    // Evaluating the expression inside then() turns a synchronous throw into a rejection. Both
    // arguments go to one arg() call, so a "%1" within the expression is left alone.
    run_js(
        page,
        QStringLiteral(
            "%1 = undefined; Promise.resolve().then(() => (%2)).then("
            "v => { %1 = { ok: true, text: v === undefined ? 'undefined' : JSON.stringify(v) }; },"
            "e => { %1 = { ok: false, text: String(e) }; }); true;")
            .arg(slot, expression));
    QVariantMap settled;
    wait_until([&] {
        // An unsettled slot is undefined, which becomes an empty map and keeps the wait going.
        settled = run_js(page, slot).toMap();
        return !settled.isEmpty();
    });
    if (settled.isEmpty()) return Answer{false, QStringLiteral("<never settled>")};
    return Answer{settled.value(QStringLiteral("ok")).toBool(),
                  settled.value(QStringLiteral("text")).toString()};
}

bool wait_page_ready(QWebEnginePage& page) {
    return wait_until([&] {
        return run_js(page,
                      QStringLiteral("document.readyState === 'complete' && !!window.__TALMIRA__"))
            .toBool();
    });
}

}  // namespace talmira::app::test
