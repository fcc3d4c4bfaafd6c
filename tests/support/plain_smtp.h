#pragma once
// A plain SMTP receiver for the tests that also run under Wine, where the Python server
// (mail_server.h) cannot be started from the Windows test process. It listens on 127.0.0.1
// with a thread per connection and speaks the core of RFC 5321: a 220 greeting, EHLO and
// HELO answered with a bare 250 (no extension: no STARTTLS, no AUTH offered), MAIL FROM,
// RCPT TO, DATA (dot-unstuffed, ended by CRLF.CRLF), RSET, NOOP and QUIT; every message
// taken is recorded. While `hold` is set it takes each new connection and never says a word,
// as a server that hangs. POSIX sockets and Winsock alike.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "mail_decode.h"

namespace talmira::testing {

class PlainSmtpServer {
  public:
    PlainSmtpServer();  // listens at once; port() is 0 when it could not
    ~PlainSmtpServer();
    PlainSmtpServer(const PlainSmtpServer&) = delete;
    PlainSmtpServer& operator=(const PlainSmtpServer&) = delete;

    int port() const { return port_; }
    // "smtp://127.0.0.1:<port>".
    std::string url() const;

    std::atomic<bool> hold{false};

    // From now on MAIL, RCPT or DATA (`verb`) is answered with `reply`, such as "550 5.1.1
    // No such user"; a refused DATA is refused after the message's end, and the message is
    // not recorded. An empty reply takes the refusal back.
    void refuse(const std::string& verb, std::string reply);

    // Connections taken so far, held ones too.
    std::size_t connections() const { return connections_; }
    std::vector<ReceivedMail> received();
    // Waits until `count` messages have come, up to `limit`, and returns all there are.
    std::vector<ReceivedMail> wait_for_mails(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    void serve();
    void converse(LoopbackSocket connection);
    std::string refusal(const std::string& verb);

    SocketsInUse sockets_;
    LoopbackSocket listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::vector<ReceivedMail> received_;         // guarded by mutex_
    std::map<std::string, std::string> refuse_;  // guarded by mutex_
    std::vector<LoopbackSocket> held_;           // only the serving thread, until it ends
    std::vector<std::thread> conversations_;     // likewise
    std::thread thread_;
};

}  // namespace talmira::testing
