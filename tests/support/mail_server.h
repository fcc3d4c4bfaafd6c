#pragma once
// A real SMTP server for the mail tests on Linux: tests/support/smtp_server.py (aiosmtpd under
// Debian's /usr/bin/python3) on 127.0.0.1 and a free port, with a throw-away certificate
// for 127.0.0.1 when it speaks TLS. It runs as a child in a process group of its own, ended
// with this object (SIGTERM, SIGKILL after 5 seconds) or, should the test process die first,
// by the end of its standard input. Each message it takes is read back from the folder it
// writes them to.
//
// What aiosmtpd 1.4.3 answers: before TLS, EHLO offers STARTTLS (when it may) and no AUTH,
// and AUTH is refused with 538; with an auth pair, MAIL without AUTH is refused with 530, a
// wrong pair with 535; with require_starttls, MAIL before STARTTLS is refused with 530.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mail_decode.h"

namespace talmira::testing {

struct MailServerOptions {
    bool starttls = false;      // offer STARTTLS
    bool implicit_tls = false;  // TLS from the first byte, as on port 465; excludes starttls
    // With a user: AUTH PLAIN and LOGIN for this pair alone, over TLS only, and required
    // before MAIL.
    std::string auth_user = "";
    std::string auth_password = "";
    bool require_starttls = false;  // MAIL refused before STARTTLS; implies starttls
};

class MailServer {
  public:
    // Starts the server and waits (30 seconds at most) until it listens; port() is 0 when
    // it could not, and error() says why.
    explicit MailServer(MailServerOptions options = {});
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    // "smtp://127.0.0.1:<port>", or "smtps://…" with implicit TLS.
    std::string url() const;
    // The server's certificate in PEM, for the client to trust; empty without TLS.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // Its own temporary folder: the messages in mails/, its standard error in server.log.
    // Removed with the object.
    const std::filesystem::path& folder() const { return folder_; }

    std::vector<ReceivedMail> received() const;
    // Waits until `count` messages have come, up to `limit`, and returns all there are.
    std::vector<ReceivedMail> wait_for_mails(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  private:
    bool start(const MailServerOptions& options);
    std::string log_tail() const;

    std::filesystem::path folder_;  // certificate, key, messages, the server's log
    std::filesystem::path ca_file_;
    bool implicit_tls_ = false;
    int port_ = 0;
    std::string error_;
    int pid_ = -1;    // also the id of its process group
    int stdin_ = -1;  // the write end of the server's standard input
};

}  // namespace talmira::testing
