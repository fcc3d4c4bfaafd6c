// The real SMTP server of the mail tests (tests/support/mail_server.h), judged with Debian's
// curl as the client and over a bare socket: TLS, AUTH and their refusals as the product's
// libcurl will meet them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/mail_server.h"
#include "child_process.h"
#include "raw_client.h"
#include "temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace talmira::testing {
namespace {

struct Ran {
    // Stays -1 when the program could not be started, and is set to -1 when a signal ended it, so
    // neither can pass for an exit code.
    int code = -1;
    std::string output;  // standard output and error
};

// Starts args[0], waits for its end and returns its exit code with all it wrote. The output goes
// through a file and not a pipe, so the child cannot block on a full pipe while this side is
// waiting. args[0] must be a path, because posix_spawn does not search PATH, and args is taken by
// value because the argument array needs writable strings.
Ran run(std::vector<std::string> args, const std::filesystem::path& output_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the child cannot stop to wait for someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in the order they were added, so standard output already points to the file
    // when standard error is made a copy of it. The other way round, the errors would go to the
    // test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Holds pointers into the strings of args, which must therefore stay unchanged until the child
    // has been started. The null pointer added last marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Ran ran;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after waitpid, when the child has finished writing. If it was never started there may
    // be no file, and the output is then empty.
    std::ifstream in(output_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ran.output = text.str();
    return ran;
}

// The last line starts with a dot, which SMTP makes the client double and the server undo; without
// such a line the comparison of the raw message would not exercise that.
constexpr const char* kMessage =
    "From: =?UTF-8?B?0KLQsNC70YzQvNC40YDQsA==?= <alerts@example.org>\r\n"
    "To: admin@example.org\r\n"
    "Subject: =?UTF-8?B?0KLQsNC70YzQvNC40YDQsDog?=\r\n"
    " =?UTF-8?B?wqvQpNC+0YLQvtCw0YDRhdC40LLCuyDigJQg0J/RgNC+0LHQu9C10LzQsA==?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Файл договор-17.dat изменился, а дата — нет.\r\n"
    ".точка в начале строки\r\n";

// Starts a server for each case, lets curl send the same message and judges the outcome from three
// sides: curl's exit code, a line of the conversation curl prints, and the messages the server
// kept.
TEST(MailServer, TakesTlsAndAuthAsOfferedAndRefusesWhatItShould) {
    TempDir tmp;
    const auto message = tmp / "message.eml";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // curl uploads it.
    std::ofstream(message, std::ios::binary) << kMessage;
    // Stands for a path not known while the table is built, since the certificate comes from the
    // server started later for each case.
    const std::string ca = "{ca}";
    struct Case {
        const char* what;
        MailServerOptions options;
        std::vector<std::string> flags;      // "{ca}" is the server's certificate
        int curl_code;                       // 55: MAIL refused, 60: untrusted, 67: login denied
        // In curl's verbose output "< " marks what it received and "> " what it sent. The AUTH
        // LOGIN case looks for the sent line, as that shows which mechanism was used.
        std::string reply;                   // a line of the server's in curl's account
        // An empty string differs from nothing: it means that a message was taken from a client
        // that did not log in.
        std::optional<std::string> auth_as;  // nothing: no message taken
    };
    const MailServerOptions starttls_auth{
        .starttls = true, .auth_user = "alerts", .auth_password = "s3cret"};
    const std::vector<Case> cases = {
        {"STARTTLS, then AUTH PLAIN",
         starttls_auth,
         {"--ssl-reqd", "--cacert", ca, "--user", "alerts:s3cret"},
         0,
         "< 235 2.7.0 Authentication successful",
         "alerts"},
        {"STARTTLS, then AUTH LOGIN",
         starttls_auth,
         {"--ssl-reqd", "--cacert", ca, "--user", "alerts:s3cret", "--login-options", "AUTH=LOGIN"},
         0,
         "> AUTH LOGIN",
         "alerts"},
        {"TLS from the first byte, then AUTH",
         {.implicit_tls = true, .auth_user = "alerts", .auth_password = "s3cret"},
         {"--cacert", ca, "--user", "alerts:s3cret"},
         0,
         "< 235 2.7.0 Authentication successful",
         "alerts"},
        {"a wrong password",
         starttls_auth,
         {"--ssl-reqd", "--cacert", ca, "--user", "alerts:wrong"},
         67,
         "< 535 5.7.8 Authentication credentials invalid",
         std::nullopt},
        // libcurl goes on without AUTH when none is offered: the server must not let it.
        {"no TLS asked for, so no AUTH offered",
         starttls_auth,
         {"--user", "alerts:s3cret"},
         55,
         "< 530 5.7.0 Authentication required",
         std::nullopt},
        {"STARTTLS required of a client that does not ask for it",
         {.require_starttls = true},
         {},
         55,
         "< 530 Must issue a STARTTLS command first",
         std::nullopt},
        {"a certificate the client was not told to trust",
         {.starttls = true},
         {"--ssl-reqd"},
         60,
         "< 220 Ready to start TLS",
         std::nullopt},
        {"neither TLS nor AUTH", {}, {}, 0, "< 250 2.0.0 OK: queued as 0001", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round of the loop, so the messages counted below cannot come from an
        // earlier case.
        MailServer server(c.options);
        ASSERT_NE(server.port(), 0) << server.error();
        // The server has a certificate file exactly when one of its three TLS options is set.
        EXPECT_EQ(server.ca_file().empty(),
                  !c.options.starttls && !c.options.implicit_tls && !c.options.require_starttls);
        // The -v flag matters: it makes curl print the conversation on standard error, which run
        // collects and the expected reply is sought in. The time limit keeps a stuck connection
        // from hanging the test. The second recipient is outside ASCII and must arrive unchanged.
        std::vector<std::string> args = {TALMIRA_TEST_CURL,
                                         "-v",
                                         "-sS",
                                         "--max-time",
                                         "30",
                                         "--url",
                                         server.url(),
                                         "--mail-from",
                                         "alerts@example.org",
                                         "--mail-rcpt",
                                         "admin@example.org",
                                         "--mail-rcpt",
                                         "копия@example.org",
                                         "--upload-file",
                                         message.string()};
        // Replaces the placeholder with the path of this server's certificate and passes the other
        // flags on as they are.
        for (const auto& f : c.flags) args.push_back(f == ca ? server.ca_file().string() : f);
        const auto curl = run(args, tmp / "curl.txt");
        EXPECT_EQ(curl.code, c.curl_code) << curl.output;
        EXPECT_NE(curl.output.find(c.reply), std::string::npos) << curl.output;

        const auto mails = server.wait_for_mails(c.auth_as ? 1 : 0, std::chrono::seconds(10));
        if (!c.auth_as) {
            EXPECT_EQ(mails.size(), 0u);
            continue;
        }
        ASSERT_EQ(mails.size(), 1u);
        // Reading auth_as is sound here because the cases without a value have already gone on to
        // the next round.
        EXPECT_EQ(mails[0].auth_user, *c.auth_as);
        EXPECT_EQ(mails[0].mail_from, "alerts@example.org");
        EXPECT_EQ(mails[0].rcpt_tos,
                  (std::vector<std::string>{"admin@example.org", "копия@example.org"}));
        EXPECT_EQ(mails[0].raw, kMessage) << "dot-stuffed by curl, unstuffed by the server";
        // The strict decoder also has to accept what the server stored. The text it gives has LF
        // line ends and still one dot at the start of its last line.
        const auto decoded = decode_mail(mails[0].raw);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->subject, "Тальмира: «Фотоархив» — Проблема");
        EXPECT_EQ(decoded->header_text("From"), "Тальмира <alerts@example.org>");
        EXPECT_EQ(decoded->text,
                  "Файл договор-17.dat изменился, а дата — нет.\n.точка в начале строки\n");
    }
}

TEST(MailServer, BeforeTlsOffersNoAuthAndRefusesOne) {
    MailServer server({.starttls = true, .auth_user = "alerts", .auth_password = "s3cret"});
    ASSERT_NE(server.port(), 0) << server.error();
    RawClient client(server.port());
    // The greeting comes unasked, so it is read before the first command to keep later replies
    // matched to their commands. The space after 220 marks the last line of a reply; a hyphen
    // would announce another.
    EXPECT_EQ(client.reply().substr(0, 4), "220 ");
    const std::string ehlo = client.say("EHLO client.example");
    EXPECT_NE(ehlo.find("250-STARTTLS\r\n"), std::string::npos) << ehlo;
    EXPECT_EQ(ehlo.find("AUTH"), std::string::npos) << ehlo;
    // "\0alerts\0s3cret": the right pair, in the clear.
    EXPECT_EQ(client.say("AUTH PLAIN AGFsZXJ0cwBzM2NyZXQ="),
              "538 5.7.11 Encryption required for requested authentication mechanism\r\n");
    // The refused AUTH must leave the client logged out, so sending mail is still turned down
    // although the password was the right one.
    EXPECT_EQ(client.say("MAIL FROM:<alerts@example.org>"),
              "530 5.7.0 Authentication required\r\n");
}

TEST(MailServer, EndsWithItsObjectOrWhenTheProcessThatStartedItIsGone) {
    int port = 0;
    {
        // The inner block runs the destructor at its closing brace, so the port, kept outside, can
        // be tried again once the server should be gone.
        MailServer server;
        ASSERT_NE(server.port(), 0) << server.error();
        port = server.port();
        EXPECT_TRUE(RawClient(port).connected());
    }
    EXPECT_FALSE(RawClient(port).connected());

    // A test process that dies runs no destructor: its server sees its standard input end.
    const std::string started = in_child_process([] {
        // Deliberately not deleted, so that no destructor stops the server and the end of the
        // child process is what has to do it. The port and the folder come back as one string with
        // a space between them.
        auto* left_behind = new MailServer();
        return std::to_string(left_behind->port()) + " " + left_behind->folder().string();
    });
    // atoi stops at the space: "40123 /tmp/x" gives 40123. Text that does not start with a number
    // gives 0, which the next check refuses.
    const int left_port = std::atoi(started.c_str());
    ASSERT_GT(left_port, 0) << started;
    // The server notices the end of its parent in its own time, so the port is tried every 100 ms
    // for up to 20 seconds. The check after the loop decides, since the loop also ends when the
    // time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RawClient(left_port).connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(RawClient(left_port).connected());
    // No destructor ran to clear the folder, so the test removes it. The path is all that follows
    // the first space, which keeps a path with spaces whole.
    std::filesystem::remove_all(started.substr(started.find(' ') + 1));
}

}  // namespace
}  // namespace talmira::testing
