#include "core/mail_client.h"

#include <algorithm>
#include <cstring>

#include "core/curl_easy.h"

namespace talmira {
namespace {

struct Upload {
    const std::string& bytes;
    std::size_t sent = 0;
};

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& upload = *static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload.bytes.size() - upload.sent);
    std::memcpy(buffer, upload.bytes.data() + upload.sent, n);
    upload.sent += n;
    return n;
}

// The server's own lines are not kept: a mail client has no use for them.
std::size_t drop(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

std::expected<int, HttpError> mail_send(const MailRequest& request, const HttpOptions& options) {
    curl::init_once();
    curl::Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpError{HttpFault::other, "curl_easy_init failed"});
    CURL* e = easy.get();
    char error_text[CURL_ERROR_SIZE] = {};
    curl::set_common(e, options, error_text);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Past STARTTLS or not: without TLS a password would go in the clear, so it is asked
    // for whenever there is one, unless the user said the server may have it so.
    curl_easy_setopt(e, CURLOPT_USE_SSL,
                     static_cast<long>(request.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!request.user.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, request.password.c_str());
    }
    const std::string from = "<" + request.from + ">";
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    curl::List recipients;
    for (const auto& to : request.to)
        recipients.reset(curl_slist_append(recipients.release(), ("<" + to + ">").c_str()));
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients.get());
    Upload upload{request.message};
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.message.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, drop);
    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
        HttpError error = curl::error_of(e, code, error_text);
        // A refusal of a command has a code of the server's own; a connection that failed has
        // none.
        if (error.fault == HttpFault::other && error.status >= 400)
            error.fault = HttpFault::refused_by_server;
        return std::unexpected(std::move(error));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

}  // namespace talmira
