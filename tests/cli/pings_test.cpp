// The pings of talmira-cli's own runs at a real local monitor: what a timer's check tells it,
// and that a monitor that never answers delays the program's end by a bounded while and
// leaves its exit code alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../support/http_receiver.h"
#include "cli_fixture.h"
#include "core/ping.h"
#include "file_damage.h"

namespace talmira::testing {
namespace {

class CliPings : public CliTest {
  protected:
    HttpReceiver monitor;

    void SetUp() override { ASSERT_NE(monitor.port(), 0); }

    Json json_code(std::vector<std::string> args, int code) const {
        args.push_back("--json");
        const auto run = cli(args);
        EXPECT_EQ(run.code, code) << run.err;
        return parse_json_strict(run.out).value_or(Json());
    }

    // The backup reports to `url` from now on.
    void set_ping_url(const std::string& id, const std::string& url) {
        const auto edited = cli({"edit", id, "--ping", url});
        ASSERT_EQ(edited.code, 0) << edited.err;
        EXPECT_EQ(edited.out.find("secret-token"), std::string::npos) << edited.out;
    }
};

TEST_F(CliPings, ATimersCheckTellsTheMonitorItsStartAndWhichFileChanged) {
    // ≤ 25 files: every check reads them all, so the changed one is always in the sample.
    const auto folder = tmp.path() / "Договоры"_p;
    write_files(folder, 20, "договор-");
    const auto id = add(folder, "Договоры");
    set_ping_url(id, monitor.url("/ping/secret-token"));

    const auto first = cli({"check", "Договоры"});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(monitor.wait_for(2));
    auto seen = monitor.received();
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /ping/secret-token/start");
    EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST /ping/secret-token");

    corrupt_keeping_date(folder / "договор-17.dat"_p);
    const auto second = cli({"check", id});
    EXPECT_EQ(second.code, 2) << second.err;
    EXPECT_EQ(second.err, "");
    ASSERT_TRUE(monitor.wait_for(4));
    seen = monitor.received();
    EXPECT_EQ(seen[2].target, "/ping/secret-token/start");
    EXPECT_EQ(seen[3].target, "/ping/secret-token/fail");
    EXPECT_NE(seen[3].body.find("Изменились без изменения даты:\nдоговор-17.dat"),
              std::string::npos)
        << seen[3].body;
    // Every ping had been delivered before the program ended: none came after.
    EXPECT_EQ(monitor.received().size(), 4u);

    // The change taken as good: the monitor hears at once that all is well again.
    const auto accepted = cli({"accept", id});
    EXPECT_EQ(accepted.code, 0) << accepted.err;
    seen = monitor.received();
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.back().target, "/ping/secret-token");
    EXPECT_TRUE(seen.back().body.starts_with("Всё в порядке")) << seen.back().body;
}

TEST_F(CliPings, AMonitorThatNeverAnswersDelaysTheEndByTheLimitAndChangesNoExitCode) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 5);
    const auto id = add(folder, "Фото");
    set_ping_url(id, monitor.url("/ping/secret-token"));
    monitor.hold = true;

    const auto started = std::chrono::steady_clock::now();
    const auto run = cli({"check", id, "--json"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(parse_json_strict(run.out).has_value()) << run.out;
    EXPECT_NE(run.err.find("не все отметки и уведомления доставлены за 15 секунд"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("secret-token"), std::string::npos) << run.err;
    // Three tries of ten seconds each, with their pauses, would take over 40 seconds; the
    // wait after the work is cut at 15.
    EXPECT_LT(took, std::chrono::seconds(35));
    EXPECT_GE(took, std::chrono::seconds(14));
    EXPECT_EQ(history(id).size(), 1u);
}

TEST_F(CliPings, PingTestSendsOneTestAndSaysWhatCameBack) {
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 3);
    const auto id = add(folder, "Фото");
    expect_refusal(cli({"ping-test", id}), 64);  // no address yet
    set_ping_url(id, monitor.url("/ping/secret-token"));
    const std::string host = "127.0.0.1:" + std::to_string(monitor.port());

    const auto sent = cli({"ping-test", "фото"});
    EXPECT_EQ(sent.code, 0) << sent.err;
    EXPECT_EQ(sent.out, "Проверочная отметка доставлена: " + host + " ответил 200 «OK»\n");
    EXPECT_EQ(sent.err, "");
    ASSERT_TRUE(monitor.wait_for(1));
    EXPECT_EQ(monitor.received()[0].method + " " + monitor.received()[0].target,
              "POST /ping/secret-token");
    EXPECT_EQ(monitor.received()[0].body, kTestPingMessage);

    // A monitor that is gone: said, and the code says so too.
    std::string gone;
    {
        HttpReceiver short_lived;
        gone = short_lived.url("/ping/secret-token");
    }
    set_ping_url(id, gone);
    const auto failed = json_code({"ping-test", id}, 3);
    EXPECT_EQ(failed.value("backup_id", ""), id);
    EXPECT_EQ(failed.value("delivered", true), false);
    EXPECT_TRUE(
        failed.value("message", "").ends_with(" не доставлена: сервер не принимает соединения"))
        << failed.dump();
    EXPECT_EQ(failed.dump().find("secret-token"), std::string::npos);
    EXPECT_EQ(history(id).size(), 0u) << "a test ping is no check";
}

}  // namespace
}  // namespace talmira::testing
