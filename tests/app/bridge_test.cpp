// The bridge's routing with a real database: strict arguments, the command thread's order,
// checks on the pool, and what a check tells the page.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <thread>

#include "app/app_config.h"
#include "app/qt_text.h"
#include "core/check_run.h"
#include "core/wire.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// One raw call and the substrings its refusal must contain. The arguments stay as text and are not
// built as Json, because a repeated key or broken syntax can't be expressed in a built value.
struct Malformed {
    const char* command;
    const char* args;
    std::vector<const char*> named;  // what the error text must name
};

TEST(Bridge, MalformedArgumentsAreRejectedBeforeAnythingIsWritten) {
    // Each row breaks the arguments in one way: an unknown schedule word, a key given twice, a
    // required key left out, a value of the wrong type, or text that isn't JSON. The last row can
    // name nothing but the command, since no key could be read from it.
    const Malformed cases[] = {
        {"add_backup",
         R"({"new":{"name":"a","path":"/x","schedule":"hourly"}})",
         {"add_backup", "new", "hourly"}},
        {"add_backup",
         R"({"new":{"name":"a","name":"b","path":"/x","schedule":"daily"}})",
         {"add_backup", "name"}},
        {"add_backup", R"({"new":{"path":"/x","schedule":"daily"}})", {"add_backup", "name"}},
        {"add_backup", R"({})", {"add_backup", "new"}},
        {"get_history", R"({"id":"x"})", {"get_history", "limit"}},
        {"get_history", R"({"id":"x","limit":"20"})", {"get_history", "limit"}},
        {"remove_backup", R"({"id":5})", {"remove_backup", "id"}},
        {"run_check_now", R"({})", {"run_check_now", "id"}},
        {"list_backups", R"({"a":1,"a":2})", {"list_backups", "a"}},
        {"list_backups", R"({not json)", {"list_backups"}},
    };
    // One rig serves every row, so the list at the end would show a backup that slipped through
    // from any of them. The ten rows take ids 1 to 10 and the list takes 11.
    BridgeRig rig;
    int id = 0;
    for (const auto& c : cases) {
        rig.call(++id, QString::fromUtf8(c.command), QString::fromUtf8(c.args));
        const Answer a = rig.answer(id);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        const std::string text = refusal_text(a);
        // The words are looked for one by one, so the wording around them may change while the
        // command and the offending key or value must stay in the message.
        for (const char* word : c.named) EXPECT_NE(text.find(word), std::string::npos) << text;
    }
    rig.call(++id, QStringLiteral("list_backups"));
    EXPECT_EQ(rig.answer(id).json, QStringLiteral("[]"));
}

TEST(Bridge, InlineCommandsAnswerInArrivalOrder) {
    BridgeRig rig;
    // Calls 1 to 3 go out without waiting for an answer between them, so their order rests on the
    // bridge and not on the test.
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Фото"), QStringLiteral("/mnt/a")));
    rig.call(2, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Документы"), QStringLiteral("/mnt/b")));
    rig.call(3, QStringLiteral("list_backups"));
    const Answer first = rig.answer(1);
    ASSERT_TRUE(first.ok) << first.json.toStdString();
    // The id is made by the program, so the removal and the history request can't be written until
    // the first answer is in.
    const std::string first_id = parsed(first)["id"].get<std::string>();
    rig.call(4, QStringLiteral("remove_backup"),
             QString::fromStdString(Json{{"id", first_id}}.dump()));
    rig.call(5, QStringLiteral("list_backups"));
    rig.call(6, QStringLiteral("get_history"),
             QString::fromStdString(Json{{"id", first_id}, {"limit", 20}}.dump()));

    // Waiting for the last call alone is enough: if an earlier one answered late, it would be
    // missing from the order compared next or stand in the wrong place.
    rig.answer(6);
    EXPECT_EQ(rig.answer_order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Call 3 is read here after the removal has been answered, yet must still show both backups,
    // because it was carried out before call 4. Call 5 shows one.
    const Json listed = parsed(rig.answer(3));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Фото");
    EXPECT_EQ(listed[1]["name"], "Документы");
    EXPECT_EQ(rig.answer(4).json, QStringLiteral("null"));
    const Json after = parsed(rig.answer(5));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["name"], "Документы");
    // The history of a removed backup is an empty list and not a refusal.
    EXPECT_EQ(rig.answer(6).json, QStringLiteral("[]"));
}

// While something holds the Db lock (a long statement, say): run_check_now waits on the
// check runner, not on the command thread; list_backups waits on the command thread;
// native operations answer meanwhile; and everything answers once the lock is free.
TEST(Bridge, ChecksNeverHoldTheCommandThread) {
    BridgeRig rig;
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("a"), QStringLiteral("/nonexistent/a")));
    const std::string id = parsed(rig.answer(1))["id"].get<std::string>();

    // The test thread itself holds the lock from here, so nothing that needs the database can
    // finish until the guard is given up.
    auto guard = rig.database.db->lock();
    ASSERT_TRUE(guard.has_value());
    rig.call(2, QStringLiteral("run_check_now"), QString::fromStdString(Json{{"id", id}}.dump()));
    std::atomic<bool> command_thread_free{false};
    // A marker queued behind the check. If run_check_now waited for the database on the command
    // thread, this job would never get its turn while the lock is held, and the wait below would
    // fail.
    rig.commands.post([&] { command_thread_free = true; });
    EXPECT_TRUE(wait_until([&] { return command_thread_free.load(); }));

    // Sent after the marker has run, because this call does block the command thread. The version
    // request that follows must therefore be answered without passing through that thread.
    rig.call(3, QStringLiteral("list_backups"));
    rig.call(4, QStringLiteral("plugin:app|version"));
    EXPECT_EQ(rig.answer(4).json, QString(u'"') + qtext(kVersion) + QString(u'"'));
    EXPECT_FALSE(rig.answered(2));
    EXPECT_FALSE(rig.answered(3));

    { auto release = std::move(*guard); }
    // The guard was moved into a block-local variable that died at the closing brace, which frees
    // the lock. Waiting for this answer before that would be waiting for a lock this very thread
    // holds.
    const Answer checked = rig.answer(2);
    ASSERT_TRUE(checked.ok) << checked.json.toStdString();
    // The folder doesn't exist, so the check ends in an error, but the command itself succeeded:
    // the finding is in the backup's status, not in a refusal.
    EXPECT_EQ(parsed(checked)["last_status"], "error");
    EXPECT_TRUE(rig.answer(3).ok);
}

// "Stop" answers at once, also while the check it stops waits for the database and a list
// request waits behind it on the command thread; the stopped check records nothing and
// answers the backup as it was.
TEST(Bridge, AStopAnswersAtOnceAndTheStoppedCheckRecordsNothing) {
    BridgeRig rig;
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("a"), QStringLiteral("/nonexistent/a")));
    const std::string id = parsed(rig.answer(1))["id"].get<std::string>();
    const QString id_args = QString::fromStdString(Json{{"id", id}}.dump());
    // Stopping when there is nothing to stop is a successful call that answers false.
    rig.call(2, QStringLiteral("stop_check"), id_args);
    EXPECT_EQ(rig.answer(2).json, QStringLiteral("false"));  // nothing runs yet

    auto guard = rig.database.db->lock();
    ASSERT_TRUE(guard.has_value());
    rig.call(3, QStringLiteral("run_check_now"), id_args);
    // The run must be registered before the stop is sent. A stop that came sooner would find
    // nothing running and answer false, as call 2 did.
    EXPECT_TRUE(wait_until([&] { return rig.stops.running(id); }));
    rig.call(4, QStringLiteral("list_backups"));
    rig.call(5, QStringLiteral("stop_check"), id_args);
    EXPECT_EQ(rig.answer(5).json, QStringLiteral("true"));
    EXPECT_FALSE(rig.answered(4));
    // Stopping skips the queue but not the argument checks: without an id it is refused, even with
    // the lock held.
    rig.call(6, QStringLiteral("stop_check"), QStringLiteral("{}"));
    EXPECT_FALSE(rig.answer(6).ok);

    { auto release = std::move(*guard); }
    const Answer checked = rig.answer(3);
    ASSERT_TRUE(checked.ok) << checked.json.toStdString();
    // Pending with no check time is the state of a backup that has not been checked, so the
    // stopped run left no trace in it.
    EXPECT_EQ(parsed(checked)["last_status"], "pending");
    EXPECT_TRUE(parsed(checked)["last_check_at"].is_null());
    rig.call(7, QStringLiteral("get_history"),
             QString::fromStdString(Json{{"id", id}, {"limit", 20}}.dump()));
    EXPECT_EQ(rig.answer(7).json, QStringLiteral("[]"));
    // The closing event may arrive after the answer, so it is waited for. The emptiness test comes
    // first because back() on an empty list is undefined.
    ASSERT_TRUE(wait_until([&] {
        return !rig.timeline.empty() && rig.timeline.back().contains("\"phase\":\"ended\"") &&
               rig.timeline.back().contains("\"stopped\":true");
    }));
    for (const QString& entry : rig.timeline) EXPECT_FALSE(entry.contains("backup-checked"));
}

TEST(Bridge, ACheckAnswersWithTheBackupAndAnnouncesItself) {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a photo");
    // Closing writes out what QFile still buffers, so the check finds the content on disk.
    file.close();

    struct Case {
        QString name;
        QString path;
        const char* status;
        QString notification;  // empty: none
    };
    const Case cases[] = {
        {QStringLiteral("Фото «дом»"), folder.path(), "ok", QString()},
        {QStringLiteral("Диск"), QStringLiteral("/nonexistent/backup"), "error",
         QStringLiteral("notify:Проблема с бэкапом «Диск»|") +
             QString::fromUtf8(kUnreachablePathMessage.data())},
    };
    // A fresh rig for each case starts with an empty timeline, so its first entry belongs to this
    // check.
    for (const auto& c : cases) {
        BridgeRig rig;
        rig.call(1, QStringLiteral("add_backup"), add_args(c.name, c.path));
        const std::string id = parsed(rig.answer(1))["id"].get<std::string>();
        rig.call(2, QStringLiteral("run_check_now"),
                 QString::fromStdString(Json{{"id", id}}.dump()));
        const Answer a = rig.answer(2);
        ASSERT_TRUE(a.ok) << a.json.toStdString();
        EXPECT_EQ(parsed(a)["id"], id);
        EXPECT_EQ(parsed(a)["last_status"], c.status);

        // The check's progress comes first and its end last; the announcements between.
        const QString event =
            QStringLiteral("event:backup-checked:\"%1\"").arg(QString::fromStdString(id));
        const QString progress = QStringLiteral("event:check-progress:");
        ASSERT_TRUE(wait_until([&] {
            return !rig.timeline.empty() && rig.timeline.back().contains("\"phase\":\"ended\"");
        }));
        ASSERT_GE(rig.timeline.size(), 2u);
        EXPECT_TRUE(rig.timeline.front().startsWith(progress + "{\"backupId\":\"" + id.c_str()));
        // How many progress events come depends on timing, so they are set aside and the rest is
        // compared exactly: one event for the good folder, the notification and then the event for
        // the missing one.
        Timeline announced;
        for (const QString& entry : rig.timeline)
            if (!entry.startsWith(progress)) announced.push_back(entry);
        Timeline expected;
        if (!c.notification.isEmpty()) expected.push_back(c.notification);
        expected.push_back(event);
        EXPECT_EQ(announced, expected);
    }
}

// The scheduler's way: it hands its checks to the same runner and hears when each ended.
TEST(Bridge, TheSchedulersChecksRunOnTheRunner) {
    BridgeRig rig;
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("a"), QStringLiteral("/nonexistent/a")));
    const std::string id = parsed(rig.answer(1))["id"].get<std::string>();
    // The callbacks hold this counter by reference and may run on another thread, hence the
    // atomic.
    std::atomic<int> ended{0};
    for (const std::string& backup : {id, std::string("no-such-id")})
        rig.runner.submit(RunKind::check, backup, [&](const CheckRunner::Result&) { ++ended; });
    // An id that matches no backup must report its end too, or the count would stop at 1.
    EXPECT_TRUE(wait_until([&] { return ended == 2; }));
    auto guard = rig.database.db->lock();
    ASSERT_TRUE(guard.has_value());
    auto backup = load_backup(*guard, id);
    // Two layers: the outer value says the read worked, the inner one that the backup exists.
    ASSERT_TRUE(backup.has_value() && backup->has_value());
    EXPECT_EQ((*backup)->last_status, CheckStatus::error);
}

TEST(Bridge, CheckOfAnUnknownBackup) {
    BridgeRig rig;
    rig.call(1, QStringLiteral("run_check_now"), QStringLiteral(R"({"id":"no-such-id"})"));
    const Answer a = rig.answer(1);
    EXPECT_FALSE(a.ok);
    // This refusal is an object with a text and a reason code, unlike the plain string a command
    // gets before start-up.
    EXPECT_EQ(parsed(a)["message"], "Бэкап не найден — возможно, его уже удалили");
    EXPECT_EQ(parsed(a)["reason"], "backup_not_found");
    // Another round trip gives a stray event time to turn up before the timeline is checked for
    // being empty.
    rig.call(2, QStringLiteral("list_backups"));
    rig.answer(2);
    EXPECT_TRUE(rig.timeline.empty());
}

// Before start-up has attached the database, a command is refused in words the user can act
// on; a malformed call is still the program's fault, whatever the moment.
TEST(Bridge, CommandsBeforeStartUpAreAskedToWait) {
    // A bare bridge without the rig, so no database has been attached.
    Bridge bridge;
    std::map<int, Answer> answers;
    QObject::connect(&bridge, &Bridge::reply, &bridge, [&](int id, bool ok, const QString& json) {
        answers[id] = Answer{ok, json};
    });
    bridge.call(1, QStringLiteral("list_backups"), QStringLiteral("{}"));
    bridge.call(2, QStringLiteral("get_history"), QStringLiteral(R"({"id":"x"})"));
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(parsed(answers[1]), "Тальмира ещё запускается — повторите через несколько секунд");
    EXPECT_FALSE(answers[2].ok);
    // The second call lacks its limit and is told so instead of being asked to wait, which shows
    // that arguments are checked before readiness.
    EXPECT_EQ(refusal_text(answers[2]),
              "Внутренняя ошибка программы: command get_history missing required key limit");
}

TEST(Bridge, EventsThePageEmitsGoOutToThePage) {
    BridgeRig rig;
    rig.call(1, QStringLiteral("plugin:events|emit"),
             QStringLiteral(R"({"event":"x","payload":{"a":[1,"б"]}})"));
    rig.call(2, QStringLiteral("plugin:events|emit_to"),
             QStringLiteral(R"({"target":"other","event":"y"})"));
    rig.call(3, QStringLiteral("plugin:events|emit"), QStringLiteral(R"({"payload":1})"));
    EXPECT_TRUE(rig.answer(1).ok);
    EXPECT_TRUE(rig.answer(2).ok);
    const Answer missing = rig.answer(3);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.json.contains(QStringLiteral("event")));
    // Three calls leave one entry: the event for another target is accepted but not sent to this
    // page, and the one without a name is refused.
    EXPECT_EQ(rig.timeline, Timeline{QStringLiteral("event:x:{\"a\":[1,\"б\"]}")});
}

// A page that is away (released with its hidden window, or not loaded yet) misses the events
// of that time: the page that loads next reads the state anew, so nothing is kept for it.
TEST(Bridge, EventsWithoutAListeningPageAreDropped) {
    Bridge bridge;
    QStringList heard;
    bridge.post_page_event("backups-changed", "null");
    bridge.post_page_event("backup-checked", R"({"id":"a"})");
    // Lets queued deliveries run while nobody listens. Without this, one still in the queue could
    // reach the listener connected next.
    QCoreApplication::processEvents();
    const auto listener =
        QObject::connect(&bridge, &Bridge::pageEvent, &bridge,
                         [&](const QString& name, const QString&) { heard << name; });
    // Run again with the listener in place, to catch events that were kept and replayed on
    // connecting.
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u',').toStdString();

    // The same listener hears this one, so the silence before was not a broken connection.
    bridge.post_page_event("backup-checked", R"({"id":"b"})");
    EXPECT_TRUE(wait_until([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("backup-checked")});

    QObject::disconnect(listener);
    // From another thread too, as a check announces itself.
    std::thread([&] { bridge.post_page_event("backups-changed", "null"); }).join();
    // The join ensures the event was posted before the loop runs, still with no listener.
    QCoreApplication::processEvents();
    QObject::connect(&bridge, &Bridge::pageEvent, &bridge,
                     [&](const QString& name, const QString&) { heard << name; });
    QCoreApplication::processEvents();
    // The single entry is the one heard earlier; a kept event would have added a second.
    EXPECT_EQ(heard, QStringList{QStringLiteral("backup-checked")});
}

}  // namespace
}  // namespace talmira::app::test
