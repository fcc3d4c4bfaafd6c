/*
 * Builds the User-Agent text and the message for a failed download, and reads a Content-Length
 * header into a number.
 */
#include "updater/transport.h"

#include <charconv>

#include "version.h"

namespace talmira::updater {

namespace {
const std::string kUserAgentText = "talmira-updater/" + std::string(kVersion);
}  // namespace

// This view points into kUserAgentText, so that string must stay defined above it: objects in one
// source file are initialised in order of definition.
const std::string_view kUserAgent = kUserAgentText;

std::string download_status_error(int status, std::string_view reason_phrase) {
    std::string message = "Download request failed with status: " + std::to_string(status);
    // HTTP/2 responses carry no reason phrase, so the message has to end cleanly at the number.
    if (!reason_phrase.empty()) message += " " + std::string(reason_phrase);
    return message;
}

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    std::string_view text = *header;
    // Header values may be padded with optional whitespace.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12 bytes" leaves `end` short of the end, and a number beyond 64 bits
    // sets `ec`; both give nothing instead of a wrong size.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace talmira::updater
