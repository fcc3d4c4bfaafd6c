/*
 * Speaks SMTP without TLS or authentication inside the test process. serve() accepts on one thread
 * and gives each connection a thread that runs converse(), which takes its lines from a Lines
 * object and keeps the state of the dialogue in local variables. A message joins the shared list
 * only when its DATA has ended and was not refused. That list and the replies set by refuse() are
 * guarded by one mutex. The closing flag ends the loops, and the destructor then joins the
 * threads.
 */
#include "plain_smtp.h"

#include <optional>
#include <string_view>

namespace talmira::testing {
namespace {

// Counted from the last bytes received, not from the start of the line.
constexpr auto kIdleLimit = std::chrono::seconds(60);
// Far above the 1000 bytes RFC 5321 allows a line: a longer one is the decoder's to refuse.
constexpr std::size_t kLineLimit = 64 * 1024;
// Checked after each line is added; going over it ends the conversation without a reply.
constexpr std::size_t kMessageLimit = 32 * 1024 * 1024;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Lines of one connection, each with its CRLF; a bare LF stays inside its line.
class Lines {
  public:
    // Keeps a reference to the server's flag, so it must not outlive the server. It does not close
    // the socket.
    Lines(LoopbackSocket s, const std::atomic<bool>& closing) : socket_(s), closing_(closing) {}

    // Nothing when the client went, was silent too long, sent an endless line, or the
    // server is closing.
    std::optional<std::string> next() {
        auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
        while (true) {
            // Looks in the buffer before the socket, as one read may bring several lines. From
            // "NOOP\r\nQUIT\r\n" the first call returns the 6 bytes of NOOP and leaves QUIT for
            // the next.
            if (const auto end = buffer_.find("\r\n"); end != buffer_.npos) {
                std::string line = buffer_.substr(0, end + 2);
                buffer_.erase(0, end + 2);
                return line;
            }
            // Reached only when the buffer holds no complete line, so the size limit applies to an
            // unfinished one.
            if (buffer_.size() > kLineLimit || closing_ ||
                std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            if (!readable(socket_, 100)) continue;
            char chunk[4096];
            const long n = receive_some(socket_, chunk, sizeof chunk);
            // An unfinished line is dropped when the client goes.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            deadline = std::chrono::steady_clock::now() + kIdleLimit;
        }
    }

  private:
    LoopbackSocket socket_;
    const std::atomic<bool>& closing_;
    std::string buffer_;
};

// The address in "FROM:<a@b> SIZE=12" or "TO:<c@d>" after the keyword; nothing when the
// argument does not start with `keyword` or has no <…>.
std::optional<std::string> address_after(std::string_view argument, std::string_view keyword) {
    // substr stops at the end of a short argument, which then just compares unequal. The keyword
    // has to be given in capitals.
    if (upper(argument.substr(0, keyword.size())) != keyword) return std::nullopt;
    argument.remove_prefix(keyword.size());
    while (argument.starts_with(' ')) argument.remove_prefix(1);
    const auto close = argument.find('>');
    if (!argument.starts_with('<') || close == argument.npos) return std::nullopt;
    // For "<a@b> SIZE=12" the bracket closes at 4, which leaves the 3 characters "a@b". "<>", the
    // empty sender of bounce messages, gives an empty string, which is not the same as nothing.
    return std::string(argument.substr(1, close - 1));
}

}  // namespace

PlainSmtpServer::PlainSmtpServer() {
    listener_ = listen_on_loopback(port_);
    if (listener_ == kNoSocket) {
        port_ = 0;
        return;
    }
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

PlainSmtpServer::~PlainSmtpServer() {
    closing_ = true;
    // The accepting thread goes first: it alone adds to conversations_ and held_, so both lists
    // are final once it is joined. The conversations end when their Lines sees the flag.
    if (thread_.joinable()) thread_.join();
    for (auto& t : conversations_) t.join();
    close_socket(listener_);
    for (auto s : held_) close_socket(s);
}

std::string PlainSmtpServer::url() const {
    return "smtp://127.0.0.1:" + std::to_string(port_);
}

void PlainSmtpServer::refuse(const std::string& verb, std::string reply) {
    const std::lock_guard lock(mutex_);
    // An empty reply lifts the refusal. Verbs are stored in capitals, as converse() looks them up;
    // it asks for MAIL, RCPT and DATA. A change also affects connections already open.
    if (reply.empty())
        refuse_.erase(upper(verb));
    else
        refuse_[upper(verb)] = std::move(reply);
}

std::string PlainSmtpServer::refusal(const std::string& verb) {
    const std::lock_guard lock(mutex_);
    const auto it = refuse_.find(verb);
    // Returned as a copy, since refuse() may change the map as soon as the lock is released.
    return it == refuse_.end() ? "" : it->second;
}

std::vector<ReceivedMail> PlainSmtpServer::received() {
    const std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ReceivedMail> PlainSmtpServer::wait_for_mails(std::size_t count,
                                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Read before the first look at the clock, so a zero limit still returns what has come; after
    // a timeout the list may be shorter than count.
    auto mails = received();
    while (mails.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mails = received();
    }
    return mails;
}

void PlainSmtpServer::serve() {
    while (!closing_) {
        if (!readable(listener_, 100)) continue;
        const LoopbackSocket c = accept_connection(listener_);
        if (c == kNoSocket) continue;
        ++connections_;
        // A held connection gets no greeting and stays open until the destructor closes it. It is
        // counted all the same.
        if (hold)
            held_.push_back(c);
        else
            conversations_.emplace_back([this, c] { converse(c); });
    }
}

void PlainSmtpServer::converse(LoopbackSocket connection) {
    const auto say = [&](std::string_view reply) {
        return send_all(connection, std::string(reply) + "\r\n");
    };
    Lines lines(connection, closing_);
    bool greeted = false;
    std::optional<ReceivedMail> mail;  // the transaction begun by MAIL
    say("220 talmira-test-smtp ESMTP ready");
    while (auto line = lines.next()) {
        // next() returns lines with their CRLF, so the size is at least 2 here.
        const std::string_view command = std::string_view(*line).substr(0, line->size() - 2);
        const auto space = command.find(' ');
        // Without a space the position is npos and substr takes the whole command, as for "QUIT".
        const std::string verb = upper(command.substr(0, space));
        const std::string_view argument =
            space == command.npos ? std::string_view() : command.substr(space + 1);
        if (verb == "EHLO" || verb == "HELO") {
            if (argument.empty()) {
                say("501 5.5.4 " + verb + " needs a domain");
                continue;
            }
            greeted = true;
            // A repeated greeting drops the transaction under way, as RFC 5321 asks.
            mail.reset();
            // A single reply line names no extensions, so the client is offered neither STARTTLS
            // nor AUTH.
            say("250 talmira-test-smtp");
        } else if (verb == "MAIL") {
            const auto from = address_after(argument, "FROM:");
            if (!greeted) {
                say("503 5.5.1 EHLO first");
            } else if (mail) {
                say("503 5.5.1 A transaction is under way");
            } else if (!from) {
                // Errors of order and syntax are answered first; a refusal set by the test meets
                // only a command that would otherwise be accepted.
                say("501 5.5.4 MAIL FROM:<address>");
            } else if (const auto no = refusal("MAIL"); !no.empty()) {
                say(no);
            } else {
                // A refused MAIL never gets here, so the RCPT after it is answered with 503.
                mail.emplace().mail_from = *from;
                say("250 2.1.0 OK");
            }
        } else if (verb == "RCPT") {
            const auto to = address_after(argument, "TO:");
            if (!mail) {
                say("503 5.5.1 MAIL first");
            } else if (!to) {
                say("501 5.5.4 RCPT TO:<address>");
            } else if (const auto no = refusal("RCPT"); !no.empty()) {
                say(no);
            } else {
                // Refused recipients are left out; if none was accepted, DATA gets 503.
                mail->rcpt_tos.push_back(*to);
                say("250 2.1.5 OK");
            }
        } else if (verb == "DATA") {
            if (!mail || mail->rcpt_tos.empty()) {
                say("503 5.5.1 RCPT first");
                continue;
            }
            if (!argument.empty()) {
                say("501 5.5.4 DATA takes no argument");
                continue;
            }
            say("354 End data with <CR><LF>.<CR><LF>");
            bool ended = false;
            while (auto data_line = lines.next()) {
                // Compared before the dot is removed: a text line of a single dot arrives as
                // "..\r\n", does not match, and is stored as ".\r\n".
                if (*data_line == ".\r\n") {
                    ended = true;
                    break;
                }
                // RFC 5321 4.5.2: a line the client began with a dot got one more.
                mail->raw += data_line->starts_with('.') ? data_line->substr(1) : *data_line;
                if (mail->raw.size() > kMessageLimit) break;
            }
            if (!ended) break;  // the client went mid-message: nothing was sent
            // The refusal comes after the whole message, in place of the final 250, not of the
            // 354. The message is then not recorded.
            if (const auto no = refusal("DATA"); !no.empty()) {
                say(no);
            } else {
                {
                    // Recorded before the 250, so a client that has its reply can rely on
                    // received() showing the mail. The lock is released before sending, so a slow
                    // client does not hold up the others.
                    const std::lock_guard lock(mutex_);
                    received_.push_back(std::move(*mail));
                }
                say("250 2.0.0 OK: queued");
            }
            // Refused or taken, the transaction is over, and the next message needs a new MAIL.
            mail.reset();
        } else if (verb == "RSET") {
            mail.reset();
            say("250 2.0.0 OK");
        } else if (verb == "NOOP") {
            say("250 2.0.0 OK");
        } else if (verb == "QUIT") {
            say("221 2.0.0 Bye");
            break;
        } else if (verb == "STARTTLS" || verb == "AUTH" || verb == "VRFY" || verb == "EXPN" ||
                   verb == "HELP" || verb == "BDAT") {
            say("502 5.5.1 " + verb + " is not offered here");
        } else {
            say("500 5.5.2 Command not recognised");
        }
    }
    // Every way out of the loop leads here: QUIT, a lost or silent client, a message cut short, or
    // the server closing.
    close_socket(connection);
}

}  // namespace talmira::testing
