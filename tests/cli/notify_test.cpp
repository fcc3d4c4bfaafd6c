// talmira-cli's notification addresses: the list «Настройки» shows, set up from a terminal,
// and what a check then tells there — at a real receiver on loopback (also under Wine).
#include <gtest/gtest.h>

#include <string>

#include "../support/http_receiver.h"
#include "../support/mail_decode.h"
#include "../support/plain_smtp.h"
#include "cli_fixture.h"
#include "file_damage.h"

namespace talmira::testing {
namespace {

// Each test gets its own receiver on a loopback port, so what it has received is counted from zero
// in every test.
class CliNotify : public CliTest {
  protected:
    HttpReceiver ntfy;
    // Port 0 means there is nothing to send to; a fatal failure here keeps the test's body from
    // running.
    void SetUp() override { ASSERT_NE(ntfy.port(), 0); }
    std::string host() const { return "127.0.0.1:" + std::to_string(ntfy.port()); }
    // The login and the topic are the parts that printed text must hide, and the tests search for
    // these exact words: change them here and in the `secret` loops together, or the searches pass
    // without checking anything.
    std::string topic_url() const {
        return "ntfy://alerts:secret-pass@" + host() + "/secret-topic";
    }
};

TEST_F(CliNotify, AddListTestAndRemoveAnAddressShowingItsHostOnly) {
    // These run while the list is still empty, which is why `remove 1` is refused here yet works
    // at the end, once an address has that number.
    expect_refusal(cli({"notify", "add", "ntfy://"}), 64);
    expect_refusal(cli({"notify", "add", topic_url(), "--level", "sometimes"}), 64);
    expect_refusal(cli({"notify", "lst"}), 64);
    expect_refusal(cli({"notify", "remove", "1"}), 64);

    const auto added = cli({"notify", "add", topic_url(), "--level", "all", "--weekly"});
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "Добавлен адрес для уведомлений 1  ntfy, " + host() +
                             " — Каждая проверка, сводка раз в неделю\n"
                             "Проверить: talmira-cli notify test 1\n");
    const auto listed = cli({"notify", "list"});
    EXPECT_EQ(listed.out, "1  ntfy, " + host() + " — Каждая проверка, сводка раз в неделю\n");
    for (const auto& text : {added.out, listed.out})
        for (const char* secret : {"secret-pass", "secret-topic"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // The full URL, login included, belongs in this record, so the search for secrets above covers
    // only the two printed texts.
    const auto whole = json({"notify", "list"});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].value("url", ""), topic_url()) << "--json is the owner's whole record";
    EXPECT_EQ(whole[0].value("service", ""), "ntfy");
    EXPECT_EQ(whole[0].value("level", ""), "all");
    // The fallback is the opposite of what is expected, so a missing field fails too.
    EXPECT_EQ(whole[0].value("weekly", false), true);

    const auto tested = cli({"notify", "test", "1"});
    EXPECT_EQ(tested.code, 0) << tested.err;
    EXPECT_EQ(tested.out, "Проверочное сообщение доставлено: " + host() + " ответил 200\n");
    // Fatal, because the next line takes the first request without looking at the count.
    ASSERT_TRUE(ntfy.wait_for(1));
    const auto request = ntfy.received()[0];
    // The topic travels in the JSON body and the login in a header, so neither has to be part of
    // the request's path.
    EXPECT_EQ(Json::parse(request.body).value("topic", ""), "secret-topic");
    EXPECT_TRUE(request.header("authorization").starts_with("Basic ")) << "ntfy's login";

    EXPECT_EQ(cli({"notify", "remove", "1"}).code, 0);
    EXPECT_EQ(cli({"notify", "list"}).out,
              "Адресов для уведомлений нет. Добавить: talmira-cli notify add АДРЕС\n");
}

TEST_F(CliNotify, ATimersCheckTellsTheAddressAndAMailboxWhatItFound) {
    PlainSmtpServer smtp;
    ASSERT_NE(smtp.port(), 0);
    const auto folder = tmp.path() / "Договоры"_p;
    write_files(folder, 20, "договор-");
    const auto id = add(folder, "Договоры");
    // This check runs before any address exists: it records the good state and tells nobody, so
    // the single message counted on each side below comes from the second check.
    ASSERT_EQ(cli({"check", id}).code, 0);
    // No --level here: the default has to report a damaged file and stay silent about an ok check,
    // and both are tested below.
    ASSERT_EQ(cli({"notify", "add", "ntfy://" + host() + "/backups"}).code, 0);
    ASSERT_EQ(cli({"notify", "add",
                   "mailto://127.0.0.1:" + std::to_string(smtp.port()) +
                       "?from=talmira@example.org&to=admin@example.org",
                   "--level", "problems"})
                  .code,
              0);
    // With the date kept, only reading the contents shows the damage; twenty files are few enough
    // for a check to read them all, so this one cannot fall outside the sample.
    corrupt_keeping_date(folder / "договор-17.dat"_p);
    const auto run = cli({"check", id});
    EXPECT_EQ(run.code, 2) << run.err;
    // Late deliveries are reported on standard error, so an empty one also says that both arrived
    // in time.
    EXPECT_EQ(run.err, "");
    // Both were delivered before the program ended.
    ASSERT_EQ(ntfy.received().size(), 1u);
    const auto sent = Json::parse(ntfy.received()[0].body);
    EXPECT_EQ(sent.value("topic", ""), "backups");
    EXPECT_EQ(sent.value("priority", 0), 5);
    EXPECT_TRUE(sent.value("title", "").starts_with("Тальмира: проблема с бэкапом «Договоры»"))
        << sent.dump();
    EXPECT_NE(sent.value("message", "").find("договор-17.dat"), std::string::npos) << sent.dump();
    const auto mails = smtp.received();
    ASSERT_EQ(mails.size(), 1u);
    // Cyrillic text may be encoded in the raw message, so it is decoded before the comparison.
    const auto mail = decode_mail(mails[0].raw);
    ASSERT_TRUE(mail) << mail.error();
    // Compared with the ntfy title instead of a second literal, so both channels must say the
    // same.
    EXPECT_EQ(mail->subject, sent.value("title", ""));
    EXPECT_NE(mail->text.find("договор-17.dat"), std::string::npos) << mail->text;

    // An ok check is not a problem: the mailbox hears nothing of it, ntfy (warnings) neither.
    ASSERT_EQ(cli({"accept", id}).code, 0);
    // The accepted file is now the expected one, so the result goes from 2 to 0.
    ASSERT_EQ(cli({"check", id}).code, 0);
    // No waiting is needed before counting: a run delivers before it ends, so an extra message
    // would already be here.
    EXPECT_EQ(ntfy.received().size(), 1u);
    EXPECT_EQ(smtp.received().size(), 1u);
}

TEST_F(CliNotify, ADeadServerIsSaidOnStandardErrorAndLeavesTheExitCodeAlone) {
    // The receiver takes the request but withholds its answer, so the run ends only when its
    // 15-second limit cuts the delivery off.
    ntfy.hold = true;
    const auto folder = tmp.path() / "Фото"_p;
    write_files(folder, 3);
    const auto id = add(folder, "Фото");
    // The check below finds nothing wrong, so only `all` makes it send something that can get
    // stuck.
    ASSERT_EQ(cli({"notify", "add", topic_url(), "--level", "all"}).code, 0);
    const auto run = cli({"check", id});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("не все отметки и уведомления доставлены за 15 секунд"),
              std::string::npos)
        << run.err;
    for (const char* secret : {"secret-pass", "secret-topic"})
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
}

}  // namespace
}  // namespace talmira::testing
