// The app's side of its window process: the real window process serving the page through
// the bridge, and a stand-in whose connection the test holds itself, to see what the app
// says and refuses on it.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "app/window_host.h"
#include "app/window_wire.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

bool process_alive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The processes whose parent is `pid`, with their command lines.
std::vector<std::pair<qint64, std::string>> children_of(qint64 pid) {
    std::vector<std::pair<qint64, std::string>> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number) continue;
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        qint64 parent = 0;
        rest >> state >> parent;
        if (parent != pid) continue;
        std::ifstream cmdline("/proc/" + entry.toStdString() + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        found.emplace_back(child, args);
    }
    return found;
}

TEST(WindowHost, TheWindowProcessServesThePageThroughTheBridge) {
    BridgeRig rig;
    // A page an earlier test of this process showed here has its own web engine processes.
    std::set<qint64> engines_here;
    for (const auto& [pid, args] : children_of(QCoreApplication::applicationPid()))
        if (args.find("QtWebEngineProcess") != std::string::npos) engines_here.insert(pid);
    WindowHost host(rig.bridge, QStringLiteral(TALMIRA_WINDOW_BINARY));
    EXPECT_EQ(host.process_id(), 0) << "nothing runs before the window is wanted";
    host.show();
    ASSERT_TRUE(wait_until([&] { return host.connected() && host.shown(); }));
    const qint64 window = host.process_id();
    EXPECT_TRUE(process_alive(window));
    // The page loads and reads the state: its calls come through the link, and are answered.
    EXPECT_TRUE(wait_until([&] { return rig.answer_order.size() >= 2; }));
    EXPECT_TRUE(wait_until([&] {
        for (const auto& [pid, args] : children_of(window))
            if (args.find("QtWebEngineProcess") != std::string::npos) return true;
        return false;
    })) << "the web engine runs under the window process, not under the app";
    for (const auto& [pid, args] : children_of(QCoreApplication::applicationPid()))
        if (!engines_here.contains(pid)) {
            EXPECT_EQ(args.find("QtWebEngineProcess"), std::string::npos) << args;
        }

    QSignalSpy ended(&host, &WindowHost::windowEnded);
    host.close();
    EXPECT_TRUE(wait_until([&] { return !ended.isEmpty(); }));
    EXPECT_TRUE(wait_until([&] { return !process_alive(window); }));
    EXPECT_EQ(host.process_id(), 0);
}

// A stand-in for the window process: it writes its server and token to a file and stays
// until the test lets it go (each start by its number), so the test can connect in its
// place.
class StandIn {
  public:
    StandIn() {
        program_ = dir_.filePath(QStringLiteral("window"));
        QFile script(program_);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$2 $TALMIRA_WINDOW_TOKEN\" >> '%1'\n"
                                    "n=$(wc -l < '%1')\n"
                                    "while [ ! -e '%2'$n ]; do sleep 0.05; done\n")
                         .arg(starts_file(), stop_prefix())
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    QString program() const { return program_; }
    QString starts_file() const { return dir_.filePath(QStringLiteral("starts")); }
    QString stop_prefix() const { return dir_.filePath(QStringLiteral("stop-")); }
    // Lets the start numbered `start` (from 1) end.
    void let_go(int start) {
        QFile(stop_prefix() + QString::number(start)).open(QIODevice::WriteOnly);
    }

    // The server and token of each start so far.
    std::vector<std::pair<QString, std::string>> starts() const {
        std::vector<std::pair<QString, std::string>> found;
        QFile file(starts_file());
        if (!file.open(QIODevice::ReadOnly)) return found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto parts = line.split(' ');
            if (parts.size() == 2)
                found.emplace_back(QString::fromUtf8(parts[0]), parts[1].toStdString());
        }
        return found;
    }

  private:
    QTemporaryDir dir_;
    QString program_;
};

// The test's own end of a connection to the app, speaking as a window process.
class FakeWindow {
  public:
    explicit FakeWindow(const QString& server) {
        socket_.connectToServer(server);
        EXPECT_TRUE(socket_.waitForConnected(5000));
        QObject::connect(&socket_, &QLocalSocket::readyRead, [this] {
            frames_.append(socket_.readAll());
            while (auto m = frames_.next()) heard.push_back(*m);
        });
    }
    void say(const Json& message) {
        socket_.write(window_frame(message));
        socket_.flush();
    }
    bool closed() const { return socket_.state() == QLocalSocket::UnconnectedState; }
    bool wait_closed() {
        return wait_until([&] { return closed(); }, 20'000);
    }
    // The messages heard so far with this op.
    std::vector<Json> heard_op(const std::string& op) const {
        std::vector<Json> found;
        for (const Json& m : heard)
            if (m["op"] == op) found.push_back(m);
        return found;
    }

    std::vector<Json> heard;

  private:
    QLocalSocket socket_;
    WindowFrames frames_;
};

TEST(WindowHost, OnlyTheProcessItStartedMaySpeakForTheWindow) {
    BridgeRig rig;
    StandIn stand_in;
    WindowHost host(rig.bridge, stand_in.program());
    host.show();
    ASSERT_TRUE(wait_until([&] { return stand_in.starts().size() == 1; }));
    const auto [server, token] = stand_in.starts()[0];
    EXPECT_EQ(token.size(), 64u) << "32 random bytes";

    // Wrong token, no token, something else first, a token of another length: each
    // connection is closed, and nothing it said reaches the bridge.
    const Json wrong[] = {
        Json{{"op", "hello"}, {"token", std::string(64, '0')}},
        Json{{"op", "hello"}},
        Json{{"op", "call"}, {"id", 1}, {"name", "list_backups"}, {"args", "{}"}},
        Json{{"op", "hello"}, {"token", token.substr(1)}},
    };
    for (const Json& first : wrong) {
        FakeWindow intruder(server);
        intruder.say(first);
        intruder.say(Json{{"op", "call"}, {"id", 2}, {"name", "list_backups"}, {"args", "{}"}});
        EXPECT_TRUE(intruder.wait_closed()) << first.dump();
        EXPECT_TRUE(intruder.heard.empty()) << first.dump();
    }
    EXPECT_FALSE(host.connected());
    EXPECT_TRUE(rig.answer_order.empty());

    FakeWindow window(server);
    window.say(Json{{"op", "hello"}, {"token", token}});
    ASSERT_TRUE(wait_until([&] { return host.connected(); }));
    EXPECT_TRUE(wait_until([&] { return window.heard_op("show").size() == 1; }))
        << "the window is told to show itself";
    // Once one has, nobody else may, not even with the same token.
    FakeWindow late(server);
    late.say(Json{{"op", "hello"}, {"token", token}});
    EXPECT_TRUE(late.wait_closed());
    EXPECT_TRUE(host.connected());
    stand_in.let_go(1);
}

TEST(WindowHost, CallsAnswersAndEventsTravelWhileTheWindowIsThere) {
    BridgeRig rig;
    StandIn stand_in;
    WindowHost host(rig.bridge, stand_in.program());
    host.set_release_delay(std::chrono::milliseconds(300));
    host.show();
    ASSERT_TRUE(wait_until([&] { return stand_in.starts().size() == 1; }));
    auto [server, token] = stand_in.starts()[0];
    auto window = std::make_unique<FakeWindow>(server);
    window->say(Json{{"op", "hello"}, {"token", token}});
    ASSERT_TRUE(wait_until([&] { return host.connected(); }));
    window->say(Json{{"op", "shown"}});

    // The page's own ids come back with the answers, whatever ids the bridge used.
    window->say(Json{{"op", "call"}, {"id", 7}, {"name", "list_backups"}, {"args", "{}"}});
    window->say(Json{{"op", "call"}, {"id", 3}, {"name", "plugin:app|name"}, {"args", ""}});
    ASSERT_TRUE(wait_until([&] { return window->heard_op("reply").size() == 2; }));
    std::map<int, Json> replies;
    for (const Json& r : window->heard_op("reply")) replies[r["id"].get<int>()] = r;
    EXPECT_EQ(replies[7]["ok"], true);
    EXPECT_EQ(replies[7]["json"], "[]");
    EXPECT_EQ(replies[3]["json"], "\"Тальмира\"");

    rig.bridge.post_page_event("backups-changed", "null");
    ASSERT_TRUE(wait_until([&] { return window->heard_op("event").size() == 1; }));
    EXPECT_EQ(window->heard_op("event")[0]["name"], "backups-changed");

    // Hidden for the release delay: the app closes the connection, which ends the window
    // process; an event meanwhile goes nowhere, and is not kept for the next window.
    window->say(Json{{"op", "hidden"}});
    ASSERT_TRUE(window->wait_closed());
    EXPECT_FALSE(host.connected());
    rig.bridge.post_page_event("backup-checked", R"({"id":"a"})");
    // Wanted again while the old process is still ending: a new one comes once it has ended.
    host.show();
    QTest::qWait(300);
    EXPECT_EQ(stand_in.starts().size(), 1u);
    stand_in.let_go(1);
    ASSERT_TRUE(wait_until([&] { return stand_in.starts().size() == 2; }));
    const auto [server2, token2] = stand_in.starts()[1];
    EXPECT_EQ(server2, server) << "one server for the app's life";
    EXPECT_NE(token2, token) << "a token for each process";
    window = std::make_unique<FakeWindow>(server2);
    window->say(Json{{"op", "hello"}, {"token", token2}});
    ASSERT_TRUE(wait_until([&] { return window->heard_op("show").size() == 1; }));
    QTest::qWait(200);
    EXPECT_TRUE(window->heard_op("event").empty()) << "nothing was kept for the new window";

    // Shown again within the delay, the window keeps its process.
    window->say(Json{{"op", "shown"}});
    ASSERT_TRUE(wait_until([&] { return host.shown(); }));
    window->say(Json{{"op", "hidden"}});
    ASSERT_TRUE(wait_until([&] { return !host.shown(); }));
    host.show();
    QTest::qWait(600);
    EXPECT_FALSE(window->closed());
    stand_in.let_go(2);
}

TEST(WindowHost, AWindowProgramThatCannotStartIsNotTriedAgainAndAgain) {
    BridgeRig rig;
    QTemporaryDir dir;
    WindowHost host(rig.bridge, dir.filePath(QStringLiteral("missing")));
    QSignalSpy ended(&host, &WindowHost::windowEnded);
    host.show();
    ASSERT_TRUE(wait_until([&] { return !ended.isEmpty(); }));
    QTest::qWait(300);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(host.process_id(), 0);
    EXPECT_FALSE(host.connected());
}

}  // namespace
}  // namespace talmira::app::test
