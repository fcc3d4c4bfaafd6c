#pragma once
// The one HTTP client of what the programs send out on their own (a backup's pings, the
// alerts), for the app and talmira-cli alike: libcurl, one request at a time on the calling
// thread. Mail goes through mail_client.h, on the same library.
//
// Every request: at most `timeout` from the first byte sent to the last one read; redirects
// followed by hand, only to http(s) and never from https to http; no cookies kept or sent;
// no proxy but the one the environment names; the programs' own User-Agent. The body of the
// answer is kept up to kHttpReplyKept bytes, enough for a monitor's short word about it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talmira {

inline constexpr std::size_t kHttpReplyKept = 4096;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url = {};
    std::string body = {};  // sent only with a POST
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Basic authentication when `user` is not empty.
    std::string user = {};
    std::string password = {};
};

struct HttpOptions {
    std::chrono::milliseconds timeout{10'000};
    int max_redirects = 5;
    // A file of certificates trusted in place of the system's authorities; empty: the
    // system's. Tests trust their own server with it.
    std::string ca_file = {};
    // Asked now and then while the request waits: true gives the request up.
    std::function<bool()> cancelled = {};
};

// The last answer, after the redirects followed.
struct HttpReply {
    int status = 0;
    std::string body = {};  // its first kHttpReplyKept bytes
};

enum class HttpFault {
    host_not_found,
    refused,
    timed_out,
    tls,
    // A redirect to a place the client does not follow: another scheme, from https to http,
    // or one redirect too many.
    redirect,
    cancelled,
    // Mail: the server took no login with these credentials, or offered no TLS where it had
    // to (for a password, or for mailtos from the start).
    login_denied,
    tls_unavailable,
    // Mail: the server answered a command with a refusal (`status` holds its code).
    refused_by_server,
    other
};

struct HttpError {
    HttpFault fault = HttpFault::other;
    std::string detail = {};  // libcurl's own words, never shown to the user
    int status = 0;           // the server's last answer code, when it gave one
};

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request,
                                              const HttpOptions& options = {});

}  // namespace talmira
