#include "core/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "version.h"

namespace talmira {
namespace {

// libcurl's global state is made once, before the first request of any thread, and lives
// with the process.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::string& user_agent() {
    static const std::string text = "talmira/" + std::string(kVersion);
    return text;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (body.size() < kHttpReplyKept)
        body.append(data, std::min(bytes, kHttpReplyKept - body.size()));
    return bytes;
}

int ask_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
    return cancelled && cancelled() ? 1 : 0;
}

HttpFault fault_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFault::host_not_found;
        case CURLE_COULDNT_CONNECT:
            return HttpFault::refused;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFault::timed_out;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return HttpFault::tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpFault::redirect;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFault::cancelled;
        default:
            return HttpFault::other;
    }
}

std::string_view scheme_of(std::string_view url) {
    const auto colon = url.find("://");
    return colon == url.npos ? std::string_view() : url.substr(0, colon);
}

bool is_followed_scheme(std::string_view scheme) {
    const auto lower = [](std::string_view s, std::string_view want) {
        if (s.size() != want.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((s[i] | 0x20) != want[i]) return false;
        return true;
    };
    return lower(scheme, "http") || lower(scheme, "https");
}

bool is_https(std::string_view url) {
    const auto scheme = scheme_of(url);
    return scheme.size() == 5 && (scheme[4] | 0x20) == 's';
}

// One exchange, no redirect followed: the answer, and where it points when it is a redirect.
struct Exchange {
    HttpReply reply;
    std::string location;
};

std::expected<Exchange, HttpError> exchange(CURL* easy, const HttpRequest& request,
                                            const HttpOptions& options) {
    curl_easy_reset(easy);
    Exchange out;
    char error_text[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(easy, option, value); };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_USERAGENT, user_agent().c_str());
    set(CURLOPT_WRITEFUNCTION, keep_body);
    set(CURLOPT_WRITEDATA, &out.reply.body);
    if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
    // Windows asks the certificate's issuer whether it was revoked, and fails the whole
    // connection when a firewall keeps the answer away; a revoked one still fails.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (options.cancelled) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, ask_cancelled);
        set(CURLOPT_XFERINFODATA, &options.cancelled);
    }
    if (request.method == "POST") {
        headers.reset(
            curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str()));
        // A server that answers "100 Continue" late would hold every ping up by a second.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK)
        return std::unexpected(HttpError{fault_of(code), error_text[0] != '\0'
                                                             ? std::string(error_text)
                                                             : curl_easy_strerror(code)});
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    out.reply.status = static_cast<int>(status);
    char* location = nullptr;
    if (status >= 300 && status <= 399 &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        out.location = location;
    return out;
}

}  // namespace

std::expected<HttpReply, HttpError> http_send(const HttpRequest& request,
                                              const HttpOptions& options) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpError{HttpFault::other, "curl_easy_init failed"});
    HttpRequest next = request;
    for (int redirects = 0;; ++redirects) {
        auto done = exchange(easy.get(), next, options);
        if (!done) return std::unexpected(std::move(done.error()));
        if (done->location.empty()) return std::move(done->reply);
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
        next.url = std::move(done->location);
    }
}

}  // namespace talmira
