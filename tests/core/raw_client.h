#pragma once
// The client's half of a conversation with the tests' loopback servers over a bare socket:
// for the servers' own tests, which must not depend on the product's client code.
#include <chrono>
#include <string>
#include <string_view>

#include "../support/loopback_socket.h"

namespace talmira::testing {

class RawClient {
  public:
    explicit RawClient(int port) : socket_(connect_to_loopback(port)) {}
    ~RawClient() { close_socket(socket_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return socket_ != kNoSocket; }
    bool send(std::string_view data) { return send_all(socket_, data); }

    // What the server sent until it closed the connection, or until `limit` passed.
    std::string read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) read_some();
        std::string out;
        out.swap(buffer_);
        return out;
    }

    // What came up to and with the first `end`; "" when it did not come within `limit`.
    std::string read_until(std::string_view end,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (buffer_.find(end) == buffer_.npos) {
            if (closed_ || std::chrono::steady_clock::now() >= deadline) return "";
            read_some();
        }
        const auto size = buffer_.find(end) + end.size();
        std::string out = buffer_.substr(0, size);
        buffer_.erase(0, size);
        return out;
    }

    // The server's next SMTP reply, every line of it with its CRLF; "" when none came
    // within `limit`.
    std::string reply(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // A reply ends with its line "NNN text" (a hyphen after the code continues it).
            for (std::size_t start = 0, end; (end = buffer_.find("\r\n", start)) != buffer_.npos;
                 start = end + 2) {
                if (end - start >= 3 && (end - start == 3 || buffer_[start + 3] == ' ')) {
                    std::string out = buffer_.substr(0, end + 2);
                    buffer_.erase(0, end + 2);
                    return out;
                }
            }
            if (closed_ || std::chrono::steady_clock::now() >= deadline) return "";
            read_some();
        }
    }

    // Sends `line` and CRLF; the reply.
    std::string say(std::string_view line) {
        send(std::string(line) + "\r\n");
        return reply();
    }

  private:
    void read_some() {
        if (!readable(socket_, 50)) return;
        char chunk[4096];
        const long n = receive_some(socket_, chunk, sizeof chunk);
        if (n <= 0)
            closed_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(n));
    }

    SocketsInUse sockets_;
    LoopbackSocket socket_;
    std::string buffer_;
    bool closed_ = false;
};

}  // namespace talmira::testing
