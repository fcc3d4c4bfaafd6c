#pragma once
// What the shell's HTTP transport and this library agree on. The transport (Qt Network)
// sends the requests; the update logic only sees the answers.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talmira::updater {

// Header values every update request carries. The User-Agent names this component and the
// application version it was built with, e.g. "talmira-updater/1.2.3".
extern const std::string_view kUserAgent;
inline constexpr std::string_view kAcceptManifest = "application/json";
inline constexpr std::string_view kAcceptDownload = "application/octet-stream";

struct HttpResponse {
    int status = 0;
    std::string body;
};

// A response, or the transport's own error text (DNS, TLS, connection) when none came.
using FetchResult = std::expected<HttpResponse, std::string>;

// Sends a GET with kUserAgent and Accept kAcceptManifest to the URL. Called on the thread
// that runs the check; it may block.
using ManifestFetcher = std::function<FetchResult(const std::string& url)>;

// The error for a download answered outside 2xx, e.g. "… status: 404 Not Found".
std::string download_status_error(int status, std::string_view reason_phrase);

// The "Started" event's `contentLength`: the Content-Length header as a byte count, or
// nothing when the header is absent or not a plain decimal number.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> header);

}  // namespace talmira::updater
