#pragma once
// A web server for the tests of programs without Qt: an HTTP/1.1 server on 127.0.0.1, on a
// thread of its own, standing in for a ping monitor, ntfy, Gotify, Telegram, Discord or a
// webhook. It records each request (one to a connection: every answer says "Connection:
// close") and answers it from a table of path prefixes, by default with 200 "OK"; while
// `hold` is set it reads the request and never answers (the connection stays open until the
// receiver goes). POSIX sockets and Winsock alike, so the same tests run under Wine.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_socket.h"

namespace talmira::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string target;   // the path and the query, as sent
    HttpHeaders headers;  // in the order sent; names lower-cased, values without the blanks around
    std::string body;     // a chunked body already joined

    // The first value of the header `name` (any case), "" when there is none.
    std::string header(std::string_view name) const;
};

class HttpReceiver {
  public:
    HttpReceiver();  // listens at once; port() is 0 when it could not
    ~HttpReceiver();
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;

    std::atomic<bool> hold{false};

    // Requests whose target starts with `path_prefix` are answered so from now on; the longest
    // prefix given wins, and a target that matches none is answered 200 "OK" in text/plain.
    // `headers` are sent besides Content-Type and Content-Length (say, Retry-After).
    void answer(const std::string& path_prefix, int status, std::string body,
                std::string content_type = "text/plain", HttpHeaders headers = {});

    std::vector<ReceivedRequest> received();
    // Waits until `count` requests have come, up to `limit`.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    struct Answer {
        std::string path_prefix;
        int status;
        std::string body;
        std::string content_type;
        HttpHeaders headers;
    };

    void serve();
    void take(LoopbackSocket connection);
    Answer answer_for(const std::string& target);

    SocketsInUse sockets_;
    LoopbackSocket listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::vector<ReceivedRequest> received_;  // guarded by mutex_
    std::vector<Answer> answers_;            // guarded by mutex_
    std::vector<LoopbackSocket> held_;       // guarded by mutex_
    std::thread thread_;
};

}  // namespace talmira::testing
