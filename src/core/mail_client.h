#pragma once
// Mail out of the programs, for the alerts: SMTP through libcurl, one message at a time on
// the calling thread, with the HTTP client's options (timeouts, CA file, cancelling).
#include <expected>
#include <string>
#include <vector>

#include "core/http_client.h"

namespace talmira {

struct MailRequest {
    // "smtp://host:port": STARTTLS whenever the server offers it, or required (`require_tls`);
    // "smtps://host:port": TLS from the start.
    std::string url = {};
    std::string from = {};
    std::vector<std::string> to = {};
    std::string message = {};  // RFC 5322, CRLF line ends
    std::string user = {};     // a login when not empty
    std::string password = {};
    bool require_tls = false;
};

// The server's last answer code when it took the message (250).
std::expected<int, HttpError> mail_send(const MailRequest& request,
                                        const HttpOptions& options = {});

}  // namespace talmira
