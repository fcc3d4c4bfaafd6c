// Pings over real HTTP(S) to a local server that records what it was sent: the forms, the
// tries, the timeouts and redirects, and that the address never reaches a text. The server
// answers on this thread's event loop while the deliveries run on their own threads.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "app/qt_text.h"
#include "core/ping_delivery.h"
#include "core/run_alerts.h"
#include "http_test_server.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

using namespace std::chrono_literals;

// What the sender told about one ping after its last try.
struct Outcome {
    std::string backup_id;
    std::string url;
    // Empty when the ping was delivered, otherwise the text meant for the user.
    std::optional<std::string> failure;
};

class PingDeliveryTest : public ::testing::Test {
  protected:
    HttpTestServer server;
    // The sender reports from its delivery threads while the test reads on its own, so `told` is
    // touched only under this lock.
    std::mutex mutex;
    std::vector<Outcome> told;  // guarded by mutex
    // Two pauses make three tries: one at once, one after 50 ms and one after 100 ms more. The
    // times are short so that a server that never answers costs a test less than two seconds.
    PingDeliveryOptions options{.http = {.timeout = 400ms}, .pauses = {50ms, 100ms}};

    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Every address here holds "secret-token" where a real one holds its token: no failure
    // text of any test names more than the host.
    void TearDown() override {
        // Runs after each test, so a new test is covered too, provided that its addresses hold the
        // same marker.
        for (const auto& o : outcomes()) {
            if (o.failure) {
                EXPECT_EQ(o.failure->find("secret-token"), std::string::npos) << *o.failure;
            }
        }
    }

    // Returns a copy, so the caller can go through it without the lock while further reports come
    // in.
    std::vector<Outcome> outcomes() {
        const std::lock_guard lock(mutex);
        return told;
    }

    // The callback keeps a pointer to this fixture. Tests hold the sender in a local variable, so
    // it is destroyed before the members it writes to.
    std::unique_ptr<PingDelivery> sender(PingDeliveryOptions o) {
        return std::make_unique<PingDelivery>(std::move(o),
                                              [this](const std::string& id, const std::string& url,
                                                     const std::optional<std::string>& failure) {
                                                  const std::lock_guard lock(mutex);
                                                  told.push_back({id, url, failure});
                                              });
    }

    std::string address(const char* path) { return utf8(server.url(QString::fromUtf8(path))); }
    // This is all of an address that a failure text may show. The port is read from the listening
    // server, so take this before closing it.
    std::string host() const { return "127.0.0.1:" + std::to_string(server.serverPort()); }

    // Sends the ping of `kind` to `url` for backup "b1" and waits until its last try ended.
    Outcome ping(PingDelivery& s, const std::string& url, PingKind kind,
                 const std::string& report = "Всё в порядке") {
        // The count is taken before sending, since the report may come at any moment afterwards.
        // This works for one ping at a time: with others under way, the newest outcome could
        // belong to one of those.
        const auto before = outcomes().size();
        s.send("b1", url, *ping_request(url, kind, report, report));
        // The wait also runs the event loop on which the local server answers; blocking this
        // thread in another way would leave the ping without a reply.
        EXPECT_TRUE(wait_until([&] { return outcomes().size() > before; }));
        const auto all = outcomes();
        return all.empty() ? Outcome{} : all.back();
    }

    // A test ping to `url`, as the dialog's button sends it.
    PingTestResult test_ping(PingDelivery& s, const std::string& url) {
        std::optional<PingTestResult> result;
        std::mutex m;
        // The answer comes through this callback and not through the outcomes, so it has a lock of
        // its own.
        s.test(url, [&](PingTestResult r) {
            const std::lock_guard lock(m);
            result = std::move(r);
        });
        EXPECT_TRUE(wait_until([&] {
            const std::lock_guard lock(m);
            return result.has_value();
        }));
        const std::lock_guard lock(m);
        // If no answer came, the expectation above has already failed, and a default result lets
        // the test run on to its end.
        return result.value_or(PingTestResult{});
    }
};

TEST_F(PingDeliveryTest, StartThenEndAsPostsWithTheReportAndNoCookie) {
    // The first answer sets a cookie for the whole host. The second request must not send it back,
    // or a monitor could tie the pings together.
    Response first{200, "OK", "OK", true, {{"Set-Cookie", "tracker=1; Path=/"}}};
    server.serve("/ping/secret-token/start", first);
    server.serve("/ping/secret-token/fail", Response{});
    auto s = sender(options);
    const std::string url = address("/ping/secret-token");
    EXPECT_FALSE(ping(*s, url, PingKind::start).failure);
    // Line breaks and Cyrillic letters check that the report arrives as the body unchanged, in
    // UTF-8.
    const std::string report =
        "Найден 1 изменённый файл\n\nИзменились без изменения даты:\nфото.jpg";
    const Outcome end = ping(*s, url, PingKind::fail, report);
    EXPECT_FALSE(end.failure);
    // The outcome names the address as it was given, without the /fail that was added for the
    // request.
    EXPECT_EQ(end.url, url);
    EXPECT_EQ(end.backup_id, "b1");

    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].method, "POST");
    EXPECT_EQ(server.requests[0].path, "/ping/secret-token/start");
    EXPECT_EQ(server.requests[1].path, "/ping/secret-token/fail");
    EXPECT_EQ(server.requests[1].body.toStdString(), report);
    // Not const, because looking up a header with [] may insert it. The names are in lower case
    // here, however they were sent.
    for (auto& seen : server.requests) {
        EXPECT_TRUE(seen.headers["user-agent"].startsWith("talmira/"));
        EXPECT_EQ(seen.headers.count("cookie"), 0u);
        EXPECT_EQ(seen.headers["content-type"], "text/plain; charset=utf-8");
    }
}

TEST_F(PingDeliveryTest, UptimeKumaGetsAGetWithItsStatusAndMessage) {
    // The server knows only this exact path and query. From status=up&msg=OK&ping= the sender has
    // to make status=down, the percent-encoded message and no ping, so a delivered ping proves the
    // whole rewriting.
    server.serve("/api/push/Ab12?status=down&msg=%D0%9F%D1%80%D0%BE%D0%B1%D0%BB%D0%B5%D0%BC%D0%B0",
                 Response{});
    auto s = sender(options);
    EXPECT_FALSE(
        ping(*s, address("/api/push/Ab12?status=up&msg=OK&ping="), PingKind::fail, "Проблема")
            .failure);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].method, "GET");
}

TEST_F(PingDeliveryTest, TriesThreeTimesWhenTheServerFailsAndOnceWhenItRefuses) {
    struct Case {
        const char* path;
        std::vector<int> statuses;
        // How many requests must reach the server, the first one included.
        std::size_t tries;
        std::optional<std::string> failure;
    };
    // The statuses are given one per request. 500, 500, 200 succeeds on the third try. With 503,
    // 429, 408 all three tries are used up, the text names the last code, 408, and the 200 is
    // never reached. A 404 is final, so there is no second try.
    const Case cases[] = {
        {"/a/secret-token", {500, 500, 200}, 3, std::nullopt},
        {"/b/secret-token",
         {503, 429, 408, 200},
         3,
         "Отметка для " + host() + " не доставлена: сервер ответил кодом 408"},
        {"/c/secret-token",
         {404},
         1,
         "Отметка для " + host() + " не доставлена: сервер ответил кодом 404"},
        {"/d/secret-token", {200}, 1, std::nullopt},
    };
    auto s = sender(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Response> turns;
        for (int status : c.statuses) turns.push_back(Response{status, "X", "", true, {}});
        server.serve_in_turn(c.path, turns);
        // Cleared for each case, so that the count below is the tries of this case alone.
        server.requests.clear();
        const Outcome o = ping(*s, address(c.path), PingKind::ok);
        EXPECT_EQ(server.requests.size(), c.tries);
        EXPECT_EQ(o.failure, c.failure);
    }
}

TEST_F(PingDeliveryTest, AServerThatNeverAnswersFailsAfterThreeTimeoutsAndHoldsUpNoOtherBackup) {
    // The request is accepted but gets no answer, so each try ends only through the 400 ms
    // timeout.
    server.stall("/dead/secret-token/start");
    server.serve("/alive/start", Response{});
    auto s = sender(options);
    const std::string dead = address("/dead/secret-token");
    s->send("dead", dead, *ping_request(dead, PingKind::start));
    // The other backup's ping goes while the first one waits.
    const std::string alive = address("/alive");
    s->send("alive", alive, *ping_request(alive, PingKind::start));
    // The dead address needs at least 3 × 400 ms plus the pauses of 50 and 100 ms, that is 1350
    // ms. The other backup's outcome must be there first although it was sent second, which it
    // could not be if all backups shared one queue.
    ASSERT_TRUE(wait_until([&] { return outcomes().size() == 2; }));
    const auto o = outcomes();
    EXPECT_EQ(o[0].backup_id, "alive");
    EXPECT_FALSE(o[0].failure);
    EXPECT_EQ(o[1].backup_id, "dead");
    // The 400 ms timeout is told as one second, so the text never speaks of zero seconds.
    EXPECT_EQ(o[1].failure,
              "Отметка для " + host() + " не доставлена: сервер не ответил за 1 секунду");
    std::size_t tries = 0;
    // The comparison counts as 1 or 0, so this adds up the requests for the dead address and
    // leaves out the other backup's.
    for (const auto& seen : server.requests) tries += seen.path == "/dead/secret-token/start";
    EXPECT_EQ(tries, 3u);
}

TEST_F(PingDeliveryTest, ThePingsOfOneBackupGoInTheOrderGiven) {
    server.serve("/p/start", Response{});
    server.serve("/p", Response{});
    server.serve("/p/fail", Response{});
    auto s = sender(options);
    const std::string url = address("/p");
    // All four are sent without waiting for one another, so their order rests on the sender alone.
    // A start arriving after its end would leave the monitor thinking that a run is still going.
    for (const auto kind : {PingKind::start, PingKind::ok, PingKind::start, PingKind::fail})
        s->send("b1", url, *ping_request(url, kind, "m", "r"));
    ASSERT_TRUE(wait_until([&] { return outcomes().size() == 4; }));
    std::vector<QByteArray> paths;
    for (const auto& seen : server.requests) paths.push_back(seen.path);
    // An ok ping goes to the bare address, while start and fail add their own ending to it.
    EXPECT_EQ(paths, (std::vector<QByteArray>{"/p/start", "/p", "/p/start", "/p/fail"}));
}

TEST_F(PingDeliveryTest, RedirectsAreFollowedOnlyToHttp) {
    // A 308 asks for the same method and body at the new address, so the report must arrive there
    // as a POST. The Location is relative and is resolved against the first address.
    server.serve(
        "/moved/secret-token",
        Response{308, "Permanent Redirect", "", true, {{"Location", "/here/secret-token"}}});
    server.serve("/here/secret-token", Response{});
    server.serve("/ftp/secret-token",
                 Response{302, "Found", "", true, {{"Location", "ftp://127.0.0.1/secret-token"}}});
    auto s = sender(options);
    EXPECT_FALSE(ping(*s, address("/moved/secret-token"), PingKind::ok).failure);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1].method, "POST");
    EXPECT_EQ(server.requests[1].body, "Всё в порядке");

    server.requests.clear();
    const Outcome refused = ping(*s, address("/ftp/secret-token"), PingKind::ok);
    // The text names the host that was asked and not where it pointed, since the new address may
    // hold the token as well.
    EXPECT_EQ(refused.failure, "Отметка для " + host() +
                                   " не доставлена: сервер перенаправил запрос "
                                   "на адрес, куда Тальмира его не отправляет");
    // One request only: a refused redirect is final and is not tried again.
    EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(PingDeliveryTest, HttpsIsDeliveredOnlyToAServerTheSystemTrusts) {
    // A certificate made for this test, which the system's store does not know. The same server is
    // then used both without and with trust in it.
    auto identity = make_loopback_identity();
    ASSERT_TRUE(identity);
    HttpTestServer tls(*identity);
    ASSERT_TRUE(tls.start());
    tls.serve("/secure/secret-token/start", Response{});
    const std::string url = utf8(tls.url(QStringLiteral("/secure/secret-token")));

    const std::string tls_host = "127.0.0.1:" + std::to_string(tls.serverPort());
    auto untrusting = sender(options);
    // Nothing but the missing trust makes this fail: the same address works below once the
    // certificate is given.
    EXPECT_EQ(
        ping(*untrusting, url, PingKind::start).failure,
        "Отметка для " + tls_host + " не доставлена: не удалось установить защищённое соединение");
    QTemporaryDir keys;
    const QString ca = keys.filePath(QStringLiteral("ca.pem"));
    QFile pem(ca);
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.write(identity->certificate.toPem());
    // Closing writes the buffered text to disk, which has to happen before the sender reads the
    // file.
    pem.close();
    PingDeliveryOptions trusting = options;
    // The server's own certificate serves as the authority. Only this copy of the options has it,
    // so the sender above stays without trust.
    trusting.http.ca_file = utf8(ca);
    auto s = sender(trusting);
    EXPECT_FALSE(ping(*s, url, PingKind::start).failure);
    EXPECT_EQ(tls.requests.back().path, "/secure/secret-token/start");
}

// The page's «Проверить сейчас» and «Проверить полностью» as the app wires them: each run of
// the backup reaches the monitor as one start, then one end.
TEST_F(PingDeliveryTest, EachRunTellsTheMonitorOneStartAndOneEnd) {
    server.serve("/ping/secret-token/start", Response{});
    server.serve("/ping/secret-token", Response{});
    auto s = sender(options);
    // The alerts use the sender, and the rig's listener points at the alerts. Declared in this
    // order, they are destroyed the other way round, so none outlives what it uses.
    RunAlerts alerts(s.get(), nullptr);
    BridgeRig rig;
    rig.env.listener = &alerts;
    QTemporaryDir folder;
    // Files with differing contents give the check and the verifications something real to read.
    for (int i = 0; i < 30; ++i) {
        QFile file(folder.filePath(QStringLiteral("снимок-%1.jpg").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("снимок ") + QByteArray::number(i));
    }
    Json args = {{"new",
                  {{"name", "Снимки"},
                   {"path", folder.path().toStdString()},
                   {"schedule", "daily"},
                   {"ping_url", address("/ping/secret-token")}}}};
    rig.call(1, QStringLiteral("add_backup"), QString::fromStdString(args.dump()));
    const Answer added = rig.answer(1);
    ASSERT_TRUE(added.ok) << added.json.toStdString();
    // Every command below takes only the backup's id, so one argument text serves them all.
    const QString id = QString::fromStdString(Json{{"id", parsed(added)["id"]}}.dump());

    int call = 1;
    // A verification after a finished one begins anew.
    for (const char* command : {"run_check_now", "verify_backup", "verify_backup"}) {
        SCOPED_TRACE(command);
        // Both counts are taken before the command, since its start ping may go out before the
        // command itself is answered.
        const std::size_t asked = server.requests.size();
        const std::size_t delivered = outcomes().size();
        rig.call(++call, QString::fromUtf8(command), id);
        const Answer a = rig.answer(call);
        ASSERT_TRUE(a.ok) << a.json.toStdString();
        // Both delivered: a request sent twice has reached the server by then.
        ASSERT_TRUE(wait_until([&] { return outcomes().size() == delivered + 2; }));
        std::vector<QByteArray> paths;
        for (std::size_t i = asked; i < server.requests.size(); ++i)
            paths.push_back(server.requests[i].path);
        EXPECT_EQ(paths,
                  (std::vector<QByteArray>{"/ping/secret-token/start", "/ping/secret-token"}));
    }
}

TEST_F(PingDeliveryTest, AServerThatIsNotThereIsSaidSo) {
    auto s = sender(options);
    const std::string url = address("/secret-token");
    // Taken while the server still listens, because its port can no longer be asked for once it is
    // closed.
    const std::string was = host();
    server.close();
    const Outcome o = ping(*s, url, PingKind::ok);
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(*o.failure, "Отметка для " + was + " не доставлена: сервер не принимает соединения");
}

// «Отправить проверочную отметку»: one success ping that says it is a try, one try only (the
// user waits for it), and what came back in one line.
TEST_F(PingDeliveryTest, ATestPingIsOneSuccessThatSaysItIsATest) {
    server.serve("/ping/secret-token", Response{200, "OK", "OK", true, {}});
    // The saved msg=OK must be replaced by the test message, percent-encoded as in a real address.
    // The server answers 404 with a JSON body, and the user is told the code, not that body.
    server.serve("/api/push/secret-token?status=up&msg=" +
                     QUrl::toPercentEncoding(
                         QString::fromUtf8(kTestPingMessage.data(), kTestPingMessage.size())),
                 Response{404,
                          "Not Found",
                          R"({"ok":false,"msg":"Monitor not found or not active."})",
                          true,
                          {}});
    // A second try would get the default answer and succeed, so the expected failure with 503
    // shows that a test ping is not repeated, even for a code that an ordinary ping would try
    // again.
    server.serve_in_turn("/busy/secret-token", {Response{503, "X", "", true, {}}, Response{}});
    auto s = sender(options);
    struct Case {
        const char* path;
        PingTestResult expected;
        QByteArray method;
    };
    const Case cases[] = {
        {"/ping/secret-token",
         {true, "Проверочная отметка доставлена: " + host() + " ответил 200 «OK»"},
         "POST"},
        {"/api/push/secret-token?status=up&msg=OK",
         {false, "Отметка для " + host() + " не доставлена: сервер ответил кодом 404"},
         "GET"},
        {"/busy/secret-token",
         {false, "Отметка для " + host() + " не доставлена: сервер ответил кодом 503"},
         "POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.requests.clear();
        const PingTestResult got = test_ping(*s, address(c.path));
        EXPECT_EQ(got.delivered, c.expected.delivered);
        EXPECT_EQ(got.message, c.expected.message);
        // One request in each case, also for the busy server.
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0].method, c.method);
        // A GET has no report in its body; its message is in the query, which the path served
        // above has already checked.
        if (c.method == "POST") {
            EXPECT_EQ(server.requests[0].body.toStdString(), kTestPingMessage);
        }
    }
    // A test tells the card nothing: the address in the dialog may not be the saved one.
    EXPECT_TRUE(outcomes().empty());
}

// The page's call, through the bridge: the address is read as a saved one would be.
TEST_F(PingDeliveryTest, ThePageAsksForATestPingAndHearsTheAnswer) {
    server.serve("/ping/secret-token", Response{200, "OK", "OK", true, {}});
    BridgeRig rig;
    // The blanks around the address are what pasting may bring along. They must be dropped before
    // it is used.
    rig.call(1, QStringLiteral("send_test_ping"),
             QString::fromStdString(
                 Json{{"ping_url", "  " + address("/ping/secret-token") + " "}}.dump()));
    const Answer delivered = rig.answer(1);
    ASSERT_TRUE(delivered.ok) << delivered.json.toStdString();
    // A delivered test answers with the text ready to show, including the status and the body that
    // the server sent.
    EXPECT_EQ(
        parsed(delivered),
        (Json{{"delivered", true},
              {"message", "Проверочная отметка доставлена: " + host() + " ответил 200 «OK»"}}));
    // These are turned down before anything is sent, so the call itself fails with a text. A ping
    // that was sent but not delivered would instead give a normal answer with delivered set to
    // false.
    const std::pair<const char*, const char*> refused[] = {
        {"", "Адрес для отметок не задан"},
        {"ftp://127.0.0.1/secret-token",
         "Адрес для отметок должен начинаться с http:// или https://"},
    };
    int call = 1;
    for (const auto& [typed, text] : refused) {
        // Each call needs a number of its own, since the rig finds the answer by it; 1 was used
        // above.
        rig.call(++call, QStringLiteral("send_test_ping"),
                 QString::fromStdString(Json{{"ping_url", typed}}.dump()));
        const Answer a = rig.answer(call);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(refusal_text(a), text);
    }
}

}  // namespace
}  // namespace talmira::app::test
