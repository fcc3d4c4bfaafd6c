/*
 * Prepares libcurl handles for a transfer and turns a failed transfer into an HttpError.
 * set_common goes before the transfer and hands libcurl two borrowed pointers, the error buffer
 * and the cancel function, so both must outlive it. After a failure, error_of reads that buffer
 * and the same handle, and takes the fault from fault_of.
 */
#include "core/curl_easy.h"

#include <mutex>

#include "version.h"

namespace talmira::curl {
namespace {

// libcurl calls this during a transfer; a nonzero return aborts it with CURLE_ABORTED_BY_CALLBACK,
// which fault_of turns into HttpFault::cancelled. An empty function counts as not cancelled.
int ask_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& cancelled = *static_cast<const std::function<bool()>*>(user);
    return cancelled && cancelled() ? 1 : 0;
}

}  // namespace

// libcurl's global state is made once, before the first transfer of any thread, and lives
// with the process.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::string& user_agent() {
    static const std::string text = "talmira/" + std::string(kVersion);
    return text;
}

void set_common(CURL* easy, const HttpOptions& options, char* error_text) {
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // The total limit above already includes connecting, so this equal limit matters when the
    // timeout is 0: the total is then unlimited, while connecting falls back to libcurl's default
    // limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    // Windows asks the certificate's issuer whether it was revoked, and fails the whole
    // connection when a firewall keeps the answer away; a revoked one still fails.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (options.cancelled) {
        // Progress calls are off by default, and without this the callback would not run.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, ask_cancelled);
        // The address of the caller's own member is stored, so a temporary HttpOptions would leave
        // it dangling.
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &options.cancelled);
    }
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
        case CURLE_USE_SSL_FAILED:
            return HttpFault::tls_unavailable;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            return HttpFault::login_denied;
        // libcurl also gives this code when a redirect leads to a scheme the handle does not
        // allow.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpFault::redirect;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFault::cancelled;
        default:
            return HttpFault::other;
    }
}

HttpError error_of(CURL* easy, CURLcode code, const char* error_text) {
    HttpError error{fault_of(code),
                    error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code)};
    // Stays 0 when no response code arrived before the failure.
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        error.status = static_cast<int>(status);
    return error;
}

}  // namespace talmira::curl
