// The plain SMTP receiver of the tests that also run under Wine (tests/support/plain_smtp.h),
// spoken to over a bare socket as a mail client would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/plain_smtp.h"
#include "raw_client.h"

namespace talmira::testing {
namespace {

// Sends `commands` in order, each followed by its reply, after the greeting; the replies'
// codes.
std::vector<std::string> codes_of(RawClient& client, const std::vector<std::string>& commands) {
    std::vector<std::string> codes;
    for (const auto& c : commands) codes.push_back(client.say(c).substr(0, 3));
    return codes;
}

TEST(PlainSmtp, TakesAMessageWithItsEnvelopeAndItsLinesDotUnstuffed) {
    PlainSmtpServer server;
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.url(), "smtp://127.0.0.1:" + std::to_string(server.port()));
    RawClient client(server.port());
    EXPECT_EQ(client.reply(), "220 talmira-test-smtp ESMTP ready\r\n");
    // One line: no extension, so a client offers neither STARTTLS nor AUTH.
    EXPECT_EQ(client.say("EHLO client.example"), "250 talmira-test-smtp\r\n");
    EXPECT_EQ(
        codes_of(client, {"MAIL FROM:<alerts@example.org> SIZE=300 BODY=8BITMIME",
                          "RCPT TO:<admin@example.org>", "rcpt to: <second@example.org>", "DATA"}),
        (std::vector<std::string>{"250", "250", "250", "354"}));
    // As a client sends it: each line beginning with a dot has one more.
    client.send(
        "Subject: =?UTF-8?B?0KLQsNC70YzQvNC40YDQsDog0J/RgNC+0LHQu9C10LzQsA==?=\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "..\r\n"
        "...два\r\n"
        "конец .\r\n"
        ".\r\n");
    EXPECT_EQ(client.reply().substr(0, 4), "250 ");
    // RSET drops the envelope begun; the next message has only its own.
    EXPECT_EQ(
        codes_of(client, {"MAIL FROM:<x@example.org>", "RCPT TO:<dropped@example.org>", "RSET",
                          "NOOP", "MAIL FROM:<>", "RCPT TO:<third@example.org>", "DATA"}),
        (std::vector<std::string>{"250", "250", "250", "250", "250", "250", "354"}));
    client.send("Subject: bounce\r\n\r\nbody\r\n.\r\n");
    EXPECT_EQ(client.reply().substr(0, 4), "250 ");
    EXPECT_EQ(client.say("QUIT"), "221 2.0.0 Bye\r\n");
    EXPECT_EQ(client.read_to_end(), "") << "the server closes after QUIT";

    const auto mails = server.wait_for_mails(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].mail_from, "alerts@example.org");
    EXPECT_EQ(mails[0].rcpt_tos,
              (std::vector<std::string>{"admin@example.org", "second@example.org"}));
    EXPECT_EQ(mails[0].auth_user, "");
    EXPECT_TRUE(mails[0].raw.ends_with("\r\n\r\n.\r\n..два\r\nконец .\r\n")) << mails[0].raw;
    const auto decoded = decode_mail(mails[0].raw);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->subject, "Тальмира: Проблема");
    EXPECT_EQ(decoded->text, ".\n..два\nконец .\n");
    EXPECT_EQ(mails[1].mail_from, "");
    EXPECT_EQ(mails[1].rcpt_tos, std::vector<std::string>{"third@example.org"});
    EXPECT_EQ(mails[1].raw, "Subject: bounce\r\n\r\nbody\r\n");
}

TEST(PlainSmtp, AnswersCommandsOutOfTurnOrUnknownWithTheirErrors) {
    PlainSmtpServer server;
    RawClient client(server.port());
    ASSERT_EQ(client.reply().substr(0, 3), "220");
    struct Step {
        const char* command;
        const char* code;
    };
    const std::vector<Step> steps = {
        {"MAIL FROM:<a@b>", "503"},  // before EHLO
        {"EHLO", "501"},
        {"HELO client", "250"},
        {"RCPT TO:<a@b>", "503"},
        {"DATA", "503"},
        {"MAIL FROM:a@b", "501"},
        {"STARTTLS", "502"},
        {"AUTH PLAIN AGFsZXJ0cwBzZWNyZXQ=", "502"},
        {"XYZZY", "500"},
        {"MAIL FROM:<a@b>", "250"},
        {"MAIL FROM:<c@d>", "503"},
        {"DATA", "503"},  // no recipient yet
        {"RCPT TO:c@d", "501"},
        {"RCPT TO:<c@d>", "250"},
        {"DATA extra", "501"},
    };
    for (const auto& s : steps) EXPECT_EQ(client.say(s.command).substr(0, 3), s.code) << s.command;
    EXPECT_EQ(server.received().size(), 0u);
}

TEST(PlainSmtp, RefusesWhatItIsToldToAndRecordsNoMessageCutShortOrRefused) {
    PlainSmtpServer server;
    server.refuse("rcpt", "550 5.1.1 No such user");
    server.refuse("DATA", "554 5.7.1 Rejected as spam");
    {
        RawClient client(server.port());
        client.reply();
        EXPECT_EQ(codes_of(client, {"EHLO c", "MAIL FROM:<a@b>", "RCPT TO:<nobody@b>"}),
                  (std::vector<std::string>{"250", "250", "550"}));
        server.refuse("RCPT", "");
        EXPECT_EQ(codes_of(client, {"RCPT TO:<somebody@b>", "DATA"}),
                  (std::vector<std::string>{"250", "354"}));
        EXPECT_EQ(client.say("Subject: s\r\n\r\nspam?\r\n."), "554 5.7.1 Rejected as spam\r\n");
        server.refuse("DATA", "");
        // A client that goes mid-message sent nothing.
        EXPECT_EQ(codes_of(client, {"MAIL FROM:<a@b>", "RCPT TO:<c@d>", "DATA"}),
                  (std::vector<std::string>{"250", "250", "354"}));
        client.send("Subject: half\r\n\r\nthe first half\r\n");
    }
    RawClient client(server.port());
    client.reply();
    EXPECT_EQ(codes_of(client, {"EHLO c", "MAIL FROM:<a@b>", "RCPT TO:<c@d>", "DATA",
                                "Subject: whole\r\n\r\nall of it\r\n."}),
              (std::vector<std::string>{"250", "250", "250", "354", "250"}));
    const auto mails = server.wait_for_mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].raw, "Subject: whole\r\n\r\nall of it\r\n");
}

TEST(PlainSmtp, WhileHoldingTakesTheConnectionAndNeverSaysAWord) {
    PlainSmtpServer server;
    server.hold = true;
    RawClient held(server.port());
    ASSERT_TRUE(held.connected());
    held.send("EHLO client\r\n");
    EXPECT_EQ(held.read_to_end(std::chrono::seconds(1)), "");
    EXPECT_EQ(server.connections(), 1u);

    server.hold = false;
    RawClient answered(server.port());
    EXPECT_EQ(answered.reply().substr(0, 4), "220 ");
    EXPECT_EQ(server.connections(), 2u);
}

}  // namespace
}  // namespace talmira::testing
