/*
 * Sends an HTTP request through libcurl and follows its redirects by hand. http_send keeps one
 * handle and its own copy of the request, and loops: exchange performs a single round trip, and a
 * reply that names a location makes http_send check the target, rewrite the copy and go round
 * again. The loop ends at the first reply without a location, or at an error. The URL helpers work
 * on plain text and decide which targets may be followed and when a login must be dropped.
 */
#include "core/http_client.h"

#include <algorithm>
#include <string_view>

#include "core/curl_easy.h"

namespace talmira {
namespace {

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body.size() < kHttpReplyKept)
        body.append(data, std::min(bytes, kHttpReplyKept - body.size()));
    // The full count goes back even when part was dropped, since libcurl takes a smaller one as a
    // write error and fails the transfer. With 4000 bytes kept and 200 arriving, 96 are appended
    // and 200 returned.
    return bytes;
}

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find("://");
    return colon == url.npos ? std::string_view() : url.substr(0, colon);
}

bool is_followed_scheme(std::string_view scheme) {
    const auto lower = [](std::string_view s, std::string_view want) {
        // Equal lengths keep the index below within both texts.
        if (s.size() != want.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((s[i] | 0x20) != want[i]) return false;
        return true;
    };
    return lower(scheme, "http") || lower(scheme, "https");
}

// "scheme://host:port" in lower case, without a login.
std::string origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == url.npos) return {};
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != authority.npos) authority.remove_prefix(at + 1);
    std::string out = std::string(url.substr(0, colon)) + "://" + std::string(authority);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_https(std::string_view url) {
    const auto scheme = scheme_of(url);
    return scheme.size() == 5 && (scheme[4] | 0x20) == 's';
}

// One exchange, no redirect followed: the answer, and where it points when it is a redirect.
struct Exchange {
    HttpReply reply;
    // Empty unless the status is 3xx and libcurl found a target; http_send takes empty as the
    // final answer.
    std::string location;
};

std::expected<Exchange, HttpError> exchange(CURL* easy, const HttpRequest& request,
                                            const HttpOptions& options) {
    // Login and POST options are set only when needed, so those of the previous hop would linger
    // without this.
    curl_easy_reset(easy);
    Exchange out;
    char error_text[CURL_ERROR_SIZE] = {};
    curl::List headers;
    const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(easy, option, value); };
    curl::set_common(easy, options, error_text);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_USERAGENT, curl::user_agent().c_str());
    set(CURLOPT_WRITEFUNCTION, keep_body);
    set(CURLOPT_WRITEDATA, &out.reply.body);
    if (!request.user.empty()) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, request.user.c_str());
        set(CURLOPT_PASSWORD, request.password.c_str());
    }
    const auto add_header = [&](const std::string& line) {
        // The append returns the head of the same list, so it is released first; otherwise reset
        // would free the nodes just extended.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // libcurl reads the body in place, so the request must outlive the transfer.
    if (request.method == "POST") {
        add_header("Content-Type: " + request.content_type);
        // A server that answers "100 Continue" late would hold every delivery up by a second.
        add_header("Expect:");
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) return std::unexpected(curl::error_of(easy, code, error_text));
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    out.reply.status = static_cast<int>(status);
    char* location = nullptr;
    // The URL libcurl reports is already absolute, even for a relative Location header. The text
    // belongs to the handle, hence the copy.
    if (status >= 300 && status <= 399 &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        out.location = location;
    return out;
}

}  // namespace

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request,
                                              const HttpOptions& options) {
    curl::init_once();
    curl::Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpError{HttpFault::other, "curl_easy_init failed"});
    HttpRequest next = request;
    for (int redirects = 0;; ++redirects) {
        auto done = exchange(easy.get(), next, options);
        if (!done) return std::unexpected(std::move(done.error()));
        if (done->location.empty()) return std::move(done->reply);
        // With a limit of 5, up to six exchanges run, and a redirect from the sixth is the error.
        if (redirects >= options.max_redirects)
            return std::unexpected(HttpError{HttpFault::redirect, "too many redirects"});
        if (!is_followed_scheme(scheme_of(done->location)) ||
            (is_https(next.url) && !is_https(done->location)))
            return std::unexpected(HttpError{HttpFault::redirect, "redirect not followed"});
        const int status = done->reply.status;
        // As browsers do: a 303, and a 301 or 302 after a POST, ask again with a GET; a 307
        // and a 308 repeat the request as it was.
        if (status == 303 || ((status == 301 || status == 302) && next.method == "POST")) {
            next.method = "GET";
            next.body.clear();
        }
        // A login and the headers (a token among them) are for the server they were given
        // for: another one does not get them.
        if (origin_of(done->location) != origin_of(next.url)) {
            // Cleared for good: a later hop back to the first server goes without them too.
            next.user.clear();
            next.password.clear();
            next.headers.clear();
        }
        // Replaced last, because the checks above compare the old address with the new.
        next.url = std::move(done->location);
    }
}

}  // namespace talmira
