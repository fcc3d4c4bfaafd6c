/*
 * Accepts HTTP connections on a loopback port and handles them one after another on a single
 * thread, so a slow client delays the next. serve() accepts and take() reads the request, records
 * it, then answers or keeps the connection. The recorded requests are shared with the test's
 * thread under a mutex. Waits on sockets are cut into short slices, so that the destructor can
 * stop the thread by setting a flag.
 */
#include "ping_receiver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
constexpr socket_t kNoSocket = INVALID_SOCKET;
void close_socket(socket_t s) {
    ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
constexpr socket_t kNoSocket = -1;
void close_socket(socket_t s) {
    ::close(s);
}
#endif

namespace talmira::testing {
namespace {

// The class keeps sockets as intptr_t, which spares its header the platform's socket headers.
socket_t as_socket(std::intptr_t s) {
    return static_cast<socket_t>(s);
}

// Waits up to 100 ms for `s` to be readable: the loops stay responsive to closing.
bool readable(socket_t s) {
#if defined(_WIN32)
    // Winsock ignores select's first argument, hence the 0 below.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{0, 100'000};
    return ::select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd p{s, POLLIN, 0};
    // A hang-up or an error also makes poll return 1; the recv or accept that follows then reports
    // it.
    return ::poll(&p, 1, 100) > 0;
#endif
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

PingReceiver::PingReceiver() {
#if defined(_WIN32)
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads back which.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close_socket(s);
        return;
    }
    // The listener must be stored before the thread starts, since serve() reads it without a lock.
    listener_ = static_cast<std::intptr_t>(s);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

PingReceiver::~PingReceiver() {
    // The thread sees the flag at its next check. It has to be joined before the sockets are
    // closed, as it uses the listener and adds to held_; after the join held_ needs no lock.
    closing_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != -1) close_socket(as_socket(listener_));
    for (auto s : held_) close_socket(as_socket(s));
#if defined(_WIN32)
    ::WSACleanup();
#endif
}

std::string PingReceiver::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedPing> PingReceiver::received() {
    const std::lock_guard lock(mutex_);
    return received_;
}

bool PingReceiver::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is checked before the clock, so a count of 0 succeeds whatever the limit.
    while (received().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PingReceiver::serve() {
    while (!closing_) {
        if (!readable(as_socket(listener_))) continue;
        const socket_t c = ::accept(as_socket(listener_), nullptr, nullptr);
        if (c == kNoSocket) continue;
        take(static_cast<std::intptr_t>(c));
    }
}

// One request per connection, as the programs send them.
void PingReceiver::take(std::intptr_t connection) {
    const socket_t c = as_socket(connection);
    std::string data;
    std::size_t header_end = std::string::npos;
    std::size_t body_size = 0;
    // Ten seconds for the whole request, not for each read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closing_ && std::chrono::steady_clock::now() < deadline) {
        // With the blank line found at 120 and a body of 5, the request is complete at 120 + 4 + 5
        // = 129 bytes.
        if (header_end != std::string::npos && data.size() >= header_end + 4 + body_size) break;
        if (!readable(c)) continue;
        char buffer[4096];
        const auto n = ::recv(c, buffer, sizeof buffer, 0);
        // The client closed or failed; what came so far is still recorded.
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Searching all the data again finds a blank line split between two reads.
        if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != data.npos) {
            const std::string head = lower(data.substr(0, header_end));
            // The leading line break keeps a name such as X-Content-Length from matching. The
            // pattern is 17 characters long, and strtoul skips the blanks after it. Without the
            // field the body counts as empty.
            if (const auto at = head.find("\r\ncontent-length:"); at != head.npos)
                body_size =
                    static_cast<std::size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
        }
    }
    ReceivedPing ping;
    const auto first_space = data.find(' ');
    const auto second_space = data.find(' ', first_space + 1);
    if (first_space != data.npos && second_space != data.npos) {
        ping.method = data.substr(0, first_space);
        // In "GET /ping?x=1 HTTP/1.1" the spaces are at 3 and 13, so the target is the 13 - 3 - 1
        // = 9 characters from 4.
        ping.target = data.substr(first_space + 1, second_space - first_space - 1);
    }
    if (header_end != data.npos) ping.body = data.substr(header_end + 4, body_size);
    // Read once, after the request has come, so a change of hold during the reading still counts.
    const bool holding = hold;
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the answer goes out: a client that has its 200 can rely on received()
        // showing the request.
        received_.push_back(std::move(ping));
        if (holding) {
            held_.push_back(connection);
            return;
        }
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
        "close\r\n\r\nOK";
    ::send(c, answer.data(), static_cast<int>(answer.size()), 0);
    close_socket(c);
}

}  // namespace talmira::testing
