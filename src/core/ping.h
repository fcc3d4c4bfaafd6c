#pragma once
// A backup's ping address: a monitor (healthchecks.io and the servers that speak its protocol,
// or an Uptime Kuma push monitor) expects to hear from each run of the backup, and alerts when
// a run says it failed, or when none came for longer than it was told to wait.
//
// Healthchecks style: `<url>/start` when a run begins, `<url>` when it ended ok and
// `<url>/fail` otherwise, each a POST whose body says what the run found. An address holding
// "/api/push/" is an Uptime Kuma push monitor: a GET with `status=up` or `down` and the
// message as `msg`; it has no start.
//
// The address may hold a secret token: texts for the user name its host only.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/check_outcome.h"

namespace talmira {

// Most healthchecks servers keep the first 10,000 bytes of a body.
inline constexpr std::size_t kPingBodyLimit = 10'000;
inline constexpr std::size_t kPingUrlLimit = 2'000;
// Uptime Kuma keeps the message with each beat; the address carries it.
inline constexpr std::size_t kPingMessageLimit = 1'000;

// The address as it is stored: the text without the spaces around it, the scheme in lower
// case and without a fragment; empty for none. Refusals are one Russian line that never
// repeats the address.
std::expected<std::string, std::string> parse_ping_url(std::string_view text);

// The host of a stored address, with its port when it has one ("kuma.example:3001"), for
// texts that tell the user where a ping went: what the card shows.
std::string ping_host(std::string_view url);

// The line for a ping that could not be delivered to `host`: "Отметка для <host> не
// доставлена: <reason>".
std::string ping_failure_text(std::string_view host, std::string_view reason);

bool is_uptime_kuma_push(std::string_view url);

enum class PingKind { start, ok, fail };

struct PingRequest {
    PingKind kind = PingKind::start;
    std::string method = {};  // "POST" or "GET"
    std::string url = {};
    std::string body = {};  // UTF-8 text, at most kPingBodyLimit bytes; sent only with a POST
};

// What a run's end says: the message, then the first changed, vanished and unreadable files
// in path order under a heading each, cut to kPingBodyLimit bytes at a line's end.
std::string ping_report(const CheckOutcome& outcome);

// The request for `kind` to the stored address `url`; none for a start to a monitor that has
// no start. `message` is the run's one-line message, `report` its whole text (ping_report).
std::optional<PingRequest> ping_request(std::string_view url, PingKind kind,
                                        std::string_view message = {},
                                        std::string_view report = {});

// What a test ping says: it is a success to the monitor, whose body (or message) says that
// it came from a try of the address and not from a check.
inline constexpr std::string_view kTestPingMessage =
    "Проверочная отметка Тальмиры: адрес работает. Это не итог проверки бэкапа.";
std::optional<PingRequest> test_ping_request(std::string_view url);

// The line of a test ping that was delivered: the server's status and the first line of its
// answer ("OK" from healthchecks).
std::string test_ping_text(std::string_view url, int status, std::string_view answer);

// The kind of ping that ends a run with this outcome: ok only for a recorded "ok".
PingKind ping_kind(const CheckOutcome& outcome);

}  // namespace talmira
