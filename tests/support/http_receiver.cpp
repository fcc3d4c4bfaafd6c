/*
 * Runs a small HTTP server on one background thread, which takes connections one after another: it
 * accepts, reads a request, records it, then either answers or parks the socket. The test's own
 * threads set answers and read the recorded requests through the same object, so those lists are
 * shared under one mutex, while the flags for closing and holding are atomics. A request is
 * recorded before its answer goes out, so a client that has its answer can rely on the request
 * being in the list. Waits on sockets are cut into 100 ms slices so that the destructor's join is
 * not held up by a silent client.
 */
#include "http_receiver.h"

#include <cstdlib>
#include <optional>

namespace talmira::testing {
namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The request line and the header fields of `head` (the bytes before the blank line).
void parse_head(std::string_view head, ReceivedRequest& request) {
    auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // Without a first space, first_space + 1 wraps round to 0 and this search finds nothing
    // either, so method and target stay empty.
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space != request_line.npos && second_space != request_line.npos) {
        request.method = request_line.substr(0, first_space);
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    }
    // Each line's end is where the next one starts. The last field has no CRLF in `head`, so
    // line_end becomes npos there, substr clamps the length and the loop ends after that line.
    while (line_end != head.npos) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == line.npos) continue;
        request.headers.emplace_back(lower(std::string(line.substr(0, colon))),
                                     std::string(trimmed(line.substr(colon + 1))));
    }
}

// The body of a chunked request once all of it is in `data`, else nothing.
std::optional<std::string> joined_chunks(std::string_view data) {
    // Starts again from the first chunk on each call, as take() calls it whenever more bytes may
    // have come. For "4\r\nWiki\r\n0\r\n\r\n", the size 4 puts `at` at 3, the data moves it to 9,
    // and the size 0 followed by a blank line returns "Wiki".
    std::string body;
    std::size_t at = 0;
    while (true) {
        const auto size_end = data.find("\r\n", at);
        if (size_end == data.npos) return std::nullopt;
        // strtoul stops at the first character that is no hex digit, so a chunk extension after
        // ';' does not disturb the size.
        const std::size_t size =
            std::strtoul(std::string(data.substr(at, size_end - at)).c_str(), nullptr, 16);
        at = size_end + 2;
        if (size == 0) {
            // The last chunk, then trailer fields (libcurl sends none) and a blank line.
            if (data.substr(at).starts_with("\r\n") || data.find("\r\n\r\n", at - 2) != data.npos)
                return body;
            return std::nullopt;
        }
        // The 2 is for the CRLF that closes the chunk's data; it must have come too before the
        // chunk is taken.
        if (data.size() < at + size + 2) return std::nullopt;
        body.append(data.substr(at, size));
        at += size + 2;
    }
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status " + std::to_string(status);
    }
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    const std::string wanted = lower(std::string(name));
    // parse_head stored the names lower-cased, so lowering the wanted name is enough.
    for (const auto& [key, value] : headers)
        if (key == wanted) return value;
    return "";
}

HttpReceiver::HttpReceiver() {
    listener_ = listen_on_loopback(port_);
    if (listener_ == kNoSocket) {
        port_ = 0;
        return;
    }
    // Started last because serve() uses listener_ at once. When listening failed there is no
    // thread, which is why the destructor asks joinable().
    thread_ = std::thread([this] { serve(); });
}

HttpReceiver::~HttpReceiver() {
    // The flag comes first, or the join would wait for a loop that never ends. The sockets are
    // closed after the join, when the thread can no longer use them; from then on held_ needs no
    // lock.
    closing_ = true;
    if (thread_.joinable()) thread_.join();
    close_socket(listener_);
    for (auto s : held_) close_socket(s);
}

std::string HttpReceiver::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpReceiver::answer(const std::string& path_prefix, int status, std::string body,
                          std::string content_type, HttpHeaders headers) {
    const std::lock_guard lock(mutex_);
    // An older answer for the same prefix has to go: answer_for() prefers a strictly longer
    // prefix, so among equals the older one would keep winning.
    std::erase_if(answers_, [&](const Answer& a) { return a.path_prefix == path_prefix; });
    answers_.push_back(
        {path_prefix, status, std::move(body), std::move(content_type), std::move(headers)});
}

HttpReceiver::Answer HttpReceiver::answer_for(const std::string& target) {
    const std::lock_guard lock(mutex_);
    // Points into answers_, so the result is copied out while the lock is still held. With
    // prefixes "/a" and "/a/b", the target "/a/b?x" matches both and the longer one, 4 characters
    // against 2, is taken.
    const Answer* best = nullptr;
    for (const auto& a : answers_)
        if (target.starts_with(a.path_prefix) &&
            (best == nullptr || a.path_prefix.size() > best->path_prefix.size()))
            best = &a;
    return best != nullptr ? *best : Answer{"", 200, "OK", "text/plain", {}};
}

std::vector<ReceivedRequest> HttpReceiver::received() {
    const std::lock_guard lock(mutex_);
    return received_;
}

bool HttpReceiver::wait_for(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is looked at before the clock, so a limit of zero still succeeds when the requests
    // are already there. Each look takes the lock just long enough to copy the list.
    while (received().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void HttpReceiver::serve() {
    while (!closing_) {
        if (!readable(listener_, 100)) continue;
        const LoopbackSocket c = accept_connection(listener_);
        if (c == kNoSocket) continue;
        take(c);
    }
}

// One request per connection, as the programs send them.
void HttpReceiver::take(LoopbackSocket connection) {
    std::string data;
    ReceivedRequest request;
    std::size_t header_end = std::string::npos;
    std::size_t body_size = 0;
    bool chunked = false;
    bool complete = false;
    // One limit for the whole request, not for each read, so a client that trickles bytes cannot
    // occupy the single thread for longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closing_ && std::chrono::steady_clock::now() < deadline) {
        // Checked before reading again: when the last read brought the whole request, waiting for
        // more bytes would only run into the limit.
        if (header_end != std::string::npos) {
            if (chunked) {
                if (auto body = joined_chunks(std::string_view(data).substr(header_end + 4))) {
                    request.body = std::move(*body);
                    complete = true;
                    break;
                }
            } else if (data.size() >= header_end + 4 + body_size) {
                request.body = data.substr(header_end + 4, body_size);
                complete = true;
                break;
            }
        }
        if (!readable(connection, 100)) continue;
        char buffer[4096];
        const auto n = receive_some(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // The search covers all of `data`, so a blank line split between two reads is found. The
        // test on header_end makes the head be parsed once.
        if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != data.npos) {
            parse_head(std::string_view(data).substr(0, header_end), request);
            // A missing Content-Length gives "" and so 0, which completes a request without a body
            // at the next turn of the loop.
            body_size = static_cast<std::size_t>(
                std::strtoul(request.header("content-length").c_str(), nullptr, 10));
            chunked =
                lower(request.header("transfer-encoding")).find("chunked") != std::string::npos;
            // Without it libcurl waits a second before it sends a large body.
            if (lower(request.header("expect")) == "100-continue")
                send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    if (!complete && header_end != data.npos && !chunked)
        request.body = data.substr(header_end + 4);  // what came of a body cut short
    // Copied now, since `request` is moved into received_ before the answer is looked up.
    const std::string target = request.target;
    const bool holding = hold;
    {
        // The inner block ends this lock before answer_for() takes the same mutex, which is not
        // recursive.
        const std::lock_guard lock(mutex_);
        received_.push_back(std::move(request));
        if (holding) {
            // From here held_ owns the socket, and the destructor closes it.
            held_.push_back(connection);
            return;
        }
    }
    const Answer a = answer_for(target);
    std::string response = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                           "\r\nContent-Type: " + a.content_type +
                           "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
    for (const auto& [name, value] : a.headers) response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n" + a.body;
    send_all(connection, response);
    close_socket(connection);
}

}  // namespace talmira::testing
