#pragma once
// A monitor for the tests of programs without Qt: an HTTP/1.1 server on 127.0.0.1, on a
// thread of its own, that records each request and answers it with 200 "OK", or, while
// `hold` is set, never answers (the connection stays open until the receiver goes).
// POSIX sockets and Winsock alike, so the same tests run under Wine.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmira::testing {

struct ReceivedPing {
    std::string method;
    std::string target;  // the path and the query, as sent
    std::string body;
};

class PingReceiver {
  public:
    PingReceiver();  // listens at once; port() is 0 when it could not
    ~PingReceiver();
    PingReceiver(const PingReceiver&) = delete;
    PingReceiver& operator=(const PingReceiver&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;

    std::atomic<bool> hold{false};

    std::vector<ReceivedPing> received();
    // Waits until `count` requests have come, up to `limit`.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    void serve();
    void take(std::intptr_t connection);

    std::intptr_t listener_ = -1;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::vector<ReceivedPing> received_;  // guarded by mutex_
    std::vector<std::intptr_t> held_;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace talmira::testing
