/*
 * Wraps the socket calls of POSIX and Winsock behind one handle type, so that callers need no
 * platform headers. Handles are converted on the way in and out, and a failed call that yields a
 * socket comes back as kNoSocket on both systems. On Windows a SocketsInUse object has to be alive
 * before the first call and until the last.
 */
#include "loopback_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace talmira::testing {
namespace {

#if defined(_WIN32)
using socket_t = SOCKET;
constexpr socket_t kInvalid = INVALID_SOCKET;
constexpr int kSendFlags = 0;
#else
using socket_t = int;
constexpr socket_t kInvalid = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

socket_t native(LoopbackSocket s) {
    return static_cast<socket_t>(s);
}

LoopbackSocket wrap(socket_t s) {
    // Translates the platform's own invalid value, so callers compare with kNoSocket alone.
    return s == kInvalid ? kNoSocket : static_cast<LoopbackSocket>(s);
}

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

SocketsInUse::SocketsInUse() {
#if defined(_WIN32)
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

SocketsInUse::~SocketsInUse() {
#if defined(_WIN32)
    ::WSACleanup();
#endif
}

LoopbackSocket listen_on_loopback(int& port) {
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kInvalid) return kNoSocket;
    // Port 0 lets the system choose; getsockname then overwrites `address` with the port it
    // picked. `port` is left untouched on failure.
    sockaddr_in address = loopback_address(0);
    socklen_t size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close_socket(wrap(s));
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return wrap(s);
}

LoopbackSocket connect_to_loopback(int port) {
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kInvalid) return kNoSocket;
    sockaddr_in address = loopback_address(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(wrap(s));
        return kNoSocket;
    }
    return wrap(s);
}

void close_socket(LoopbackSocket s) {
    if (s == kNoSocket) return;
#if defined(_WIN32)
    ::closesocket(native(s));
#else
    ::close(native(s));
#endif
}

bool readable(LoopbackSocket s, int ms) {
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(s), &set);
    // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd p{native(s), POLLIN, 0};
    // A hang-up or an error also counts as readable, so the receive that follows reports it. A
    // timeout or a failed poll gives false.
    return ::poll(&p, 1, ms) > 0;
#endif
}

LoopbackSocket accept_connection(LoopbackSocket listener) {
    return wrap(::accept(native(listener), nullptr, nullptr));
}

long receive_some(LoopbackSocket s, char* buffer, std::size_t size) {
    return static_cast<long>(::recv(native(s), buffer, static_cast<int>(size), 0));
}

bool send_all(LoopbackSocket s, std::string_view data) {
    // send may take just part of the data, so what it took is cut off the front and the rest is
    // sent again.
    while (!data.empty()) {
        const auto n = ::send(native(s), data.data(), static_cast<int>(data.size()), kSendFlags);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace talmira::testing
