// The alerts to people through real servers on loopback: the levels as each address hears a
// check's end, a dead server that holds up no other address, the record of the last
// delivery, a test, the weekly summary taken by one program only, and mail over SMTP — plain
// (also under Wine) and, on Linux, a real server with STARTTLS and a login.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "../support/http_receiver.h"
#include "../support/mail_decode.h"
#include "../support/plain_smtp.h"
#include "check_fixture.h"
#include "core/alert_commands.h"
#include "core/alert_sender.h"
#include "core/alert_store.h"
#include "core/commands.h"
#include "core/run_alerts.h"

#if !defined(_WIN32)
#include "../support/mail_server.h"
#endif

namespace talmira {
namespace {

using namespace std::chrono_literals;
using testing::CheckFixture;
using testing::HttpReceiver;
using testing::PlainSmtpServer;

struct Told {
    std::mutex mutex;
    std::vector<std::optional<std::string>> failures;
    void note(const std::optional<std::string>& failure) {
        const std::lock_guard lock(mutex);
        failures.push_back(failure);
    }
};

class AlertSenderTest : public ::testing::Test {
  protected:
    CheckFixture f;
    HttpReceiver http;
    Told told;
    AlertSenderOptions options{
        .http = {.timeout = 500ms}, .pauses = {20ms, 20ms}, .machine = "СЕРВЕР-1"};

    void SetUp() override { ASSERT_NE(http.port(), 0); }

    // A JSON webhook at the receiver.
    std::string hook(const std::string& path) const {
        return "json://127.0.0.1:" + std::to_string(http.port()) + path;
    }

    std::unique_ptr<AlertSender> sender(AlertSenderOptions o) {
        return std::make_unique<AlertSender>(
            f.db, std::move(o),
            [this](const std::optional<std::string>& failure, bool) { told.note(failure); });
    }

    std::int64_t add(const std::string& url, AlertLevel level, bool weekly = false) {
        auto args = alert_to_add(url, level, weekly);
        EXPECT_TRUE(args) << (args ? "" : args.error().message);
        auto added = add_alert(f.db, *args);
        EXPECT_TRUE(added);
        return added->value("id", std::int64_t{0});
    }

    AlertTarget target(std::int64_t id) {
        auto g = f.db.lock().value();
        return load_alert_target(g, id).value().value();
    }

    static AlertFinding finding(CheckStatus status) {
        return AlertFinding{
            .backup_id = "b1",
            .backup_name = "Фото",
            .status = status,
            .reasons = status == CheckStatus::error ? Reasons{Reason::content_changed} : Reasons{},
            .message = "сообщение проверки",
            .changed = status == CheckStatus::error ? std::vector<std::string>{"договор.pdf"}
                                                    : std::vector<std::string>{},
            .check_id = 7,
            .finished_at = "2027-01-04T05:00:00+00:00"};
    }
};

// Each address hears what its level asks for, decided by the verdict alone.
TEST_F(AlertSenderTest, EachAddressHearsWhatItsLevelAsksFor) {
    add(hook("/problems"), AlertLevel::problems);
    add(hook("/warnings"), AlertLevel::warnings);
    add(hook("/all"), AlertLevel::all);
    auto s = sender(options);
    for (const auto status : {CheckStatus::ok, CheckStatus::warning, CheckStatus::error})
        s->tell(finding(status));
    ASSERT_TRUE(s->wait_until_idle(30s));
    std::map<std::string, int> heard;
    for (const auto& r : http.received()) ++heard[r.target];
    EXPECT_EQ(heard, (std::map<std::string, int>{{"/problems", 1}, {"/warnings", 2}, {"/all", 3}}));
    for (const auto& r : http.received()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("content-type"), "application/json");
        const auto body = Json::parse(r.body);
        EXPECT_EQ(body.value("machine", ""), "СЕРВЕР-1");
    }
}

// A server that never answers is given up after its tries; the other address hears at once,
// and the dead one's record says so, by host only, until a delivery works.
TEST_F(AlertSenderTest, ADeadServerHoldsUpNoOtherAddressAndIsRecordedUntilOneWorks) {
    HttpReceiver dead;
    dead.hold = true;
    const auto gone = add("jsons://user:secret-pass@127.0.0.1:" + std::to_string(dead.port()) +
                              "/hook?key=secret-token",
                          AlertLevel::problems);
    add(hook("/alive"), AlertLevel::problems);
    // Over TLS to a plain server: refused, and no try again.
    auto s = sender(options);
    s->tell(finding(CheckStatus::error));
    ASSERT_TRUE(http.wait_for(1, 10s)) << "the live address waits for no other";
    ASSERT_TRUE(s->wait_until_idle(30s));
    const auto record = target(gone);
    ASSERT_TRUE(record.last_failure);
    EXPECT_TRUE(record.last_failure->starts_with(
        "Уведомление для 127.0.0.1:" + std::to_string(dead.port()) + " не доставлено: "))
        << *record.last_failure;
    for (const char* secret : {"secret-pass", "secret-token", "hook"})
        EXPECT_EQ(record.last_failure->find(secret), std::string::npos) << *record.last_failure;
    EXPECT_FALSE(target(2).last_failure);
}

TEST_F(AlertSenderTest, ServerErrorsAreTriedThreeTimesAndThenRecorded) {
    http.answer("/busy", 503, "busy");
    const auto id = add(hook("/busy"), AlertLevel::all);
    auto s = sender(options);
    s->tell(finding(CheckStatus::ok));
    ASSERT_TRUE(s->wait_until_idle(30s));
    EXPECT_EQ(http.received().size(), 3u);
    EXPECT_EQ(target(id).last_failure, "Уведомление для 127.0.0.1:" + std::to_string(http.port()) +
                                           " не доставлено: сервер ответил кодом 503");
    // The server is back: the next delivery clears the record.
    http.answer("/busy", 200, "ok");
    s->tell(finding(CheckStatus::ok));
    ASSERT_TRUE(s->wait_until_idle(30s));
    EXPECT_FALSE(target(id).last_failure);
}

TEST_F(AlertSenderTest, ATestIsOneTryAndSaysWhatTheServerAnswered) {
    const auto id = add("ntfy://127.0.0.1:" + std::to_string(http.port()) + "/talmira-topic",
                        AlertLevel::problems);
    auto s = sender(options);
    const auto test = [&](std::int64_t which) {
        std::promise<PingTestResult> result;
        s->test(which, [&](PingTestResult r) { result.set_value(std::move(r)); });
        return result.get_future().get();
    };
    const auto delivered = test(id);
    EXPECT_TRUE(delivered.delivered);
    EXPECT_EQ(delivered.message, "Проверочное сообщение доставлено: 127.0.0.1:" +
                                     std::to_string(http.port()) + " ответил 200");
    ASSERT_EQ(http.received().size(), 1u);
    const auto body = Json::parse(http.received()[0].body);
    EXPECT_EQ(body.value("topic", ""), "talmira-topic");

    http.answer("/", 500, "nope");
    const auto failed = test(id);
    EXPECT_FALSE(failed.delivered);
    EXPECT_EQ(http.received().size(), 2u) << "a test is tried once";
    EXPECT_TRUE(target(id).last_failure) << "a test of the stored address is a delivery too";
    EXPECT_EQ(test(999).message, kAlertNotFoundMessage);
}

// The summary goes a week after the last one (or after the address was added), and one
// program takes it: two senders on two connections at the same moment send it once.
TEST_F(AlertSenderTest, TheWeeklySummaryIsSentOnceAWeekByOneProgram) {
    f.add_backup(f.folder.string());
    const auto id = add(hook("/weekly"), AlertLevel::problems, true);
    add(hook("/not-weekly"), AlertLevel::problems, false);
    {
        auto g = f.db.lock().value();
        ASSERT_TRUE(sqlite::exec(
            g.connection(), "UPDATE alert_targets SET created_at = '2027-01-01T09:00:00+00:00'"));
    }
    Instant clock = parse_rfc3339("2027-01-07T09:00:00+00:00").value();
    AlertSenderOptions timed = options;
    timed.now = [&] { return clock; };
    auto s = sender(timed);
    s->send_due_summaries();  // six days: not yet
    ASSERT_TRUE(s->wait_until_idle(10s));
    EXPECT_TRUE(http.received().empty());

    clock = parse_rfc3339("2027-01-08T09:00:00+00:00").value();
    Db other(std::move(f.open()));
    AlertSender second(other, timed);
    s->send_due_summaries();
    second.send_due_summaries();
    ASSERT_TRUE(s->wait_until_idle(10s));
    ASSERT_TRUE(second.wait_until_idle(10s));
    ASSERT_EQ(http.received().size(), 1u);
    EXPECT_EQ(http.received()[0].target, "/weekly");
    const auto body = Json::parse(http.received()[0].body);
    EXPECT_EQ(body.value("kind", ""), "summary");
    ASSERT_EQ(body.at("backups").size(), 1u);
    EXPECT_EQ(body.at("backups")[0].value("name", ""), "Фото");
    EXPECT_EQ(target(id).last_summary_at, "2027-01-08T09:00:00+00:00");
    s->send_due_summaries();  // the same week
    ASSERT_TRUE(s->wait_until_idle(10s));
    EXPECT_EQ(http.received().size(), 1u);
}

// A check run as the app runs it reaches the address through the run's listener: once, with
// the file named, and an accept (no check) tells nothing.
TEST_F(AlertSenderTest, ACheckRunTellsItsEndThroughTheListener) {
    add(hook("/all"), AlertLevel::all);
    auto s = sender(options);
    RunAlerts listener(nullptr, nullptr, s.get());
    f.env.listener = &listener;
    f.add_backup(f.folder.string());
    f.write("a.txt", "первый");
    ASSERT_TRUE(f.runner.run(RunKind::check, "b1"));
    ASSERT_TRUE(s->wait_until_idle(10s));
    ASSERT_EQ(http.received().size(), 1u);
    const auto body = Json::parse(http.received()[0].body);
    EXPECT_EQ(body.value("status", ""), "ok");
    EXPECT_EQ(body.at("backup").value("name", ""), "Фото");
    EXPECT_GT(body.value("check_id", std::int64_t{0}), 0);
}

TEST_F(AlertSenderTest, MailGoesThroughPlainSmtpWithTheTitleAsItsSubject) {
    PlainSmtpServer smtp;
    ASSERT_NE(smtp.port(), 0);
    add("mailto://127.0.0.1:" + std::to_string(smtp.port()) +
            "?from=talmira@example.org&to=admin@example.org,second@example.org",
        AlertLevel::problems);
    auto s = sender(options);
    s->tell(finding(CheckStatus::error));
    const auto mails = smtp.wait_for_mails(1, 30s);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mail_from, "talmira@example.org");
    EXPECT_EQ(mails[0].rcpt_tos,
              (std::vector<std::string>{"admin@example.org", "second@example.org"}));
    const auto mail = testing::decode_mail(mails[0].raw);
    ASSERT_TRUE(mail) << mail.error();
    AlertNews news{.kind = AlertNews::Kind::finding,
                   .machine = "СЕРВЕР-1",
                   .finding = finding(CheckStatus::error)};
    EXPECT_EQ(mail->subject, alert_title(news));
    EXPECT_NE(mail->text.find("договор.pdf"), std::string::npos) << mail->text;
    EXPECT_NE(mail->text.find("talmira-cli files 7"), std::string::npos) << mail->text;
    ASSERT_TRUE(s->wait_until_idle(10s));
}

// A password never goes in the clear: a server without TLS is refused before the login.
TEST_F(AlertSenderTest, APasswordIsNotSentToAServerWithoutTls) {
    PlainSmtpServer smtp;
    const auto id = add("mailto://alerts:secret-pass@127.0.0.1:" + std::to_string(smtp.port()) +
                            "?from=talmira@example.org&to=admin@example.org",
                        AlertLevel::problems);
    auto s = sender(options);
    s->tell(finding(CheckStatus::error));
    ASSERT_TRUE(s->wait_until_idle(30s));
    EXPECT_TRUE(smtp.received().empty());
    const auto failure = target(id).last_failure.value_or("");
    EXPECT_NE(failure.find("без него Тальмира пароль не отправляет"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("secret-pass"), std::string::npos);
}

// The page's calls: an address refused in the user's words and without its secrets, and the
// settings listing the addresses by service and host alone.
TEST_F(AlertSenderTest, ThePageSeesServicesAndHostsAndNeverAnAddress) {
    const auto refused = parse_command_args(
        "add_alert", Json{{"url", "mailto://me:secret-pass@smtp.example.org?from=a@b.org"},
                          {"level", "problems"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, Reason::input_refused);
    EXPECT_EQ(refused.error().message.find("secret-pass"), std::string::npos);
    EXPECT_FALSE(parse_command_args("add_alert", Json{{"url", hook("/x")}, {"level", "often"}}));

    const auto args = parse_command_args(
        "add_alert", Json{{"url", "  ntfys://user:secret-pass@ntfy.example.org/secret-topic "},
                          {"weekly", true}});
    ASSERT_TRUE(args);
    ASSERT_TRUE(run_inline_command(f.db, *args, nullptr, nullptr, {}));
    const auto settings = get_settings(f.db);
    ASSERT_TRUE(settings);
    EXPECT_EQ(
        settings->at("alerts"),
        Json::parse(R"([{"id":1,"service":"ntfy","host":"ntfy.example.org","level":"warnings",)"
                    R"("weekly":true,"last_failure":null}])"));
    EXPECT_EQ(settings->dump().find("secret"), std::string::npos);
    const auto update = parse_command_args(
        "update_alert", Json{{"id", 1}, {"changes", {{"level", "all"}, {"weekly", false}}}});
    ASSERT_TRUE(update);
    const auto updated = run_inline_command(f.db, *update, nullptr, nullptr, {});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->value("level", ""), "all");
    EXPECT_EQ(updated->value("weekly", true), false);
    EXPECT_FALSE(run_inline_command(f.db, *parse_command_args("remove_alert", Json{{"id", 2}}),
                                    nullptr, nullptr, {}));
    EXPECT_TRUE(run_inline_command(f.db, *parse_command_args("remove_alert", Json{{"id", 1}}),
                                   nullptr, nullptr, {}));
}

#if !defined(_WIN32)
// A real server: STARTTLS on a throw-away certificate, then the login; and TLS from the first
// byte.
TEST_F(AlertSenderTest, MailToARealServerWithStarttlsAndALogin) {
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "mailtos" : "mailto");
        testing::MailServer smtp({.starttls = !implicit,
                                  .implicit_tls = implicit,
                                  .auth_user = "alerts",
                                  .auth_password = "s3cret"});
        ASSERT_NE(smtp.port(), 0) << smtp.error();
        CheckFixture g;
        AlertSenderOptions trusting = options;
        trusting.http.ca_file = smtp.ca_file().string();
        AlertSender s(g.db, trusting);
        auto args = alert_to_add(std::string(implicit ? "mailtos" : "mailto") +
                                     "://alerts:s3cret@127.0.0.1:" + std::to_string(smtp.port()) +
                                     "?from=talmira@example.org&to=admin@example.org",
                                 AlertLevel::problems, false);
        ASSERT_TRUE(args);
        ASSERT_TRUE(add_alert(g.db, *args));
        s.tell(finding(CheckStatus::error));
        const auto mails = smtp.wait_for_mails(1, 30s);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].auth_user, "alerts");
        const auto mail = testing::decode_mail(mails[0].raw);
        ASSERT_TRUE(mail) << mail.error();
        EXPECT_TRUE(mail->subject.starts_with("Тальмира: проблема с бэкапом «Фото»"))
            << mail->subject;
        ASSERT_TRUE(s.wait_until_idle(10s));
    }
}
#endif

}  // namespace
}  // namespace talmira
