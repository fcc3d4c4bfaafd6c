/*
 * Checks a ping address for storing and builds the requests and user texts for it; nothing is sent
 * from here and no state is kept. parse_ping_url comes first, as the other functions count on its
 * result: a lower-case http or https scheme, a host and no fragment. For a finished run, ping_kind
 * and ping_report turn the outcome into the arguments of ping_request, which chooses between the
 * two styles of monitor by the address's path.
 */
#include "core/ping.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/percent_encode.h"
#include "base/utf8.h"
#include "core/count_text.h"

namespace talmira {
namespace {

constexpr std::string_view kKumaPushPath = "/api/push/";

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "scheme://authority" ends where the path, the query or the fragment begins.
std::string_view authority_of(std::string_view url) {
    const auto start = url.find("://");
    // Without "://" the result is empty, which parse_ping_url then sees as a missing host. The
    // view points into the caller's text and must not outlive it.
    if (start == url.npos) return {};
    std::string_view rest = url.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view host_of(std::string_view authority) {
    // The last '@' ends the login part, since a password may hold one itself.
    if (const auto at = authority.rfind('@'); at != authority.npos)
        authority = authority.substr(at + 1);
    // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:80" gives "[::1]".
    // With no closing bracket, npos + 1 wraps to 0 and the host comes out empty, so the address is
    // refused.
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

// The address's query without the parameters a push sets itself.
std::string query_without(std::string_view query, std::span<const std::string_view> names) {
    std::string kept;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::string_view name = pair.substr(0, pair.find('='));
        // Names are compared as written, without percent-decoding. Empty pairs, as in "a=1&&b=2",
        // are dropped too.
        if (!pair.empty() && std::ranges::find(names, name) == names.end()) {
            if (!kept.empty()) kept += '&';
            kept += pair;
        }
        // The last pair has no '&' after it. Without this break, end + 1 would wrap to 0, nothing
        // would be removed and the loop would never finish.
        if (end == query.npos) break;
        query.remove_prefix(end + 1);
    }
    return kept;
}

// One heading and its names, in path order, as many whole lines as `room` leaves.
void add_names(std::string& out, std::string_view heading, const std::vector<std::string>& names,
               std::size_t limit) {
    if (names.empty()) return;
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::ranges::sort(sorted);
    std::string block = "\n\n" + std::string(heading) + ":";
    // A heading that doesn't fit is left out together with its names.
    if (out.size() + block.size() > limit) return;
    out += block;
    std::size_t shown = 0;
    for (const auto name : sorted) {
        // Room is kept for the line that counts the rest.
        const std::size_t tail = shown + 1 < sorted.size() ? 32 : 0;
        if (out.size() + 1 + name.size() + tail > limit) break;
        out += '\n';
        out += utf8_lossy(name);
        ++shown;
    }
    if (shown < sorted.size()) {
        // The fixed part of this line takes 14 bytes in UTF-8, which leaves 18 of the 32 kept back
        // for the number. The check below still matters when not even the first name fitted,
        // because then nothing was kept back.
        const std::string rest =
            "\n…и ещё " + digits_text(static_cast<long long>(sorted.size() - shown));
        if (out.size() + rest.size() <= limit) out += rest;
    }
}

}  // namespace

std::expected<std::string, std::string> parse_ping_url(std::string_view text) {
    text = trim_blanks(text);
    // Empty input is a success that means "no address"; ping_request answers it with no request.
    if (text.empty()) return std::string();
    if (text.size() > kPingUrlLimit)
        return std::unexpected(
            std::string("Адрес для отметок слишком длинный — больше 2000 символов"));
    if (std::ranges::any_of(text, [](char c) {
            // char may be signed, and then bytes from 0x80 up would be negative and count as
            // blanks, refusing any non-ASCII address. Tabs, line breaks and other control
            // characters are refused along with the space.
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f;
        }))
        return std::unexpected(std::string("Адрес для отметок не должен содержать пробелов"));
    const auto colon = text.find("://");
    const std::string scheme = lower_ascii(text.substr(0, colon == text.npos ? 0 : colon));
    if (colon == text.npos || (scheme != "http" && scheme != "https"))
        return std::unexpected(
            std::string("Адрес для отметок должен начинаться с http:// или https://"));
    if (!is_valid_utf8(text))
        return std::unexpected(std::string("Адрес для отметок не разобран: в нём неверные байты"));
    // Only the scheme changes case; a path may be case-sensitive and is kept as typed.
    std::string url = scheme + std::string(text.substr(colon));
    url = url.substr(0, url.find('#'));
    // Also catches an address with just a port or a login, such as ":80" or "user@" after the
    // scheme.
    if (host_of(authority_of(url)).empty())
        return std::unexpected(std::string("В адресе для отметок нет имени сервера"));
    return url;
}

// Drops the login before '@', so that a password doesn't end up in a text for the user. Unlike
// host_of, it keeps the port.
std::string ping_host(std::string_view url) {
    std::string_view authority = authority_of(url);
    if (const auto at = authority.rfind('@'); at != authority.npos)
        authority = authority.substr(at + 1);
    return std::string(authority);
}

std::string ping_failure_text(std::string_view host, std::string_view reason) {
    return "Отметка для " + std::string(host) + " не доставлена: " + std::string(reason);
}

std::optional<PingRequest> test_ping_request(std::string_view url) {
    // The text is passed twice because an Uptime Kuma address uses the message and the other style
    // sends the report as its body.
    return ping_request(url, PingKind::ok, kTestPingMessage, kTestPingMessage);
}

std::string test_ping_text(std::string_view url, int status, std::string_view answer) {
    std::string out =
        "Проверочная отметка доставлена: " + ping_host(url) + " ответил " + std::to_string(status);
    // The monitor's own word on it, when it has one: "OK", or why it took no notice.
    answer = trim_blanks(answer.substr(0, answer.find_first_of("\r\n")));
    // An answer that is empty or starts with a line break adds no quotes.
    if (!answer.empty()) out += " «" + utf8_cut(answer, 200) + "»";
    return out;
}

bool is_uptime_kuma_push(std::string_view url) {
    // Only the part before '?' counts, so a query parameter that holds the push path doesn't
    // change the style.
    const std::string_view before_query = url.substr(0, url.find('?'));
    return before_query.find(kKumaPushPath) != before_query.npos;
}

// The message and the three lists share one limit in this order, so a long list of changed files
// can crowd out the later ones.
std::string ping_report(const CheckOutcome& outcome) {
    std::string out = utf8_cut(outcome.run.message, kPingBodyLimit);
    add_names(out, "Изменились без изменения даты", outcome.changed_files, kPingBodyLimit);
    add_names(out, "Пропали", outcome.missing_files, kPingBodyLimit);
    add_names(out, "Не удалось прочитать", outcome.unreadable_files, kPingBodyLimit);
    return out;
}

PingKind ping_kind(const CheckOutcome& outcome) {
    // A warning is sent as a fail, and so is an ok run that has a failure or wasn't recorded.
    return outcome.run.status == CheckStatus::ok && !outcome.failure && !outcome.unrecorded
               ? PingKind::ok
               : PingKind::fail;
}

std::optional<PingRequest> ping_request(std::string_view url, PingKind kind,
                                        std::string_view message, std::string_view report) {
    if (url.empty()) return std::nullopt;
    const auto query_at = url.find('?');
    std::string_view base = url.substr(0, query_at);
    const std::string_view query = query_at == url.npos ? "" : url.substr(query_at + 1);
    PingRequest request{.kind = kind};
    if (is_uptime_kuma_push(url)) {
        if (kind == PingKind::start) return std::nullopt;
        static constexpr std::array<std::string_view, 3> kOwn = {"status", "msg", "ping"};
        // The address may already carry these parameters; removing them keeps each from appearing
        // twice. For a fail, "?status=up&tag=a" becomes "?tag=a&status=down&msg=" and the message.
        std::string kept = query_without(query, kOwn);
        request.method = "GET";
        // The message is cut before it is encoded, as a later cut could split a %XX group. The
        // limit therefore holds for the message, not for its longer encoded form.
        request.url = std::string(base) + "?" + (kept.empty() ? "" : kept + "&") +
                      "status=" + (kind == PingKind::ok ? "up" : "down") +
                      "&msg=" + percent_encode(utf8_cut(message, kPingMessageLimit));
        return request;
    }
    while (base.ends_with('/') && !base.ends_with("//")) base.remove_suffix(1);
    // The suffix belongs to the path and goes in before the query: for a fail, "abc/?a=1" becomes
    // "abc/fail?a=1".
    const std::string_view suffix = kind == PingKind::start  ? "/start"
                                    : kind == PingKind::fail ? "/fail"
                                                             : "";
    request.method = "POST";
    request.url = std::string(base) + std::string(suffix) +
                  (query_at == url.npos ? "" : "?" + std::string(query));
    // A start has nothing to report yet, so its body stays empty even if a report was passed.
    if (kind != PingKind::start) request.body = utf8_cut(report, kPingBodyLimit);
    return request;
}

}  // namespace talmira
