#pragma once
// The few socket calls the tests' loopback servers and clients need, the same on POSIX and
// Winsock, so the servers run under Wine too. A socket travels as an intptr_t (a Winsock
// SOCKET fits one) and kNoSocket marks none. Sending never raises SIGPIPE: a client that hung
// up must not end the test process.
#include <cstdint>
#include <string>
#include <string_view>

namespace talmira::testing {

using LoopbackSocket = std::intptr_t;
constexpr LoopbackSocket kNoSocket = -1;

// Holds Winsock started for its lifetime (reference-counted by Winsock); nothing on POSIX.
class SocketsInUse {
  public:
    SocketsInUse();
    ~SocketsInUse();
    SocketsInUse(const SocketsInUse&) = delete;
    SocketsInUse& operator=(const SocketsInUse&) = delete;
};

// A listening socket on 127.0.0.1 and a port the system chose; kNoSocket when it could not.
LoopbackSocket listen_on_loopback(int& port);
// A connection to 127.0.0.1:port; kNoSocket when refused.
LoopbackSocket connect_to_loopback(int port);
void close_socket(LoopbackSocket s);
// Waits up to `ms` for `s` to be readable (or, for a listener, to have a connection).
bool readable(LoopbackSocket s, int ms);
LoopbackSocket accept_connection(LoopbackSocket listener);
// Bytes read into `buffer`: 0 at the peer's end, negative on an error.
long receive_some(LoopbackSocket s, char* buffer, std::size_t size);
bool send_all(LoopbackSocket s, std::string_view data);

}  // namespace talmira::testing
