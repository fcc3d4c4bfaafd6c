#pragma once
// Where the findings of the checks are told to people, beside the desktop: an address in the
// URL forms users know from backup tools (the scheme names of Apprise), kept in the owner-only
// database. The address holds passwords and tokens: texts name its service and host only.
//
//   mailto://[user:password@]host[:port]?from=ADDR&to=ADDR[,ADDR…][&tls=no]
//       SMTP (port 25 unless given), STARTTLS whenever the server offers it; a password is
//       sent over TLS only, unless tls=no says the server may have it in the clear
//   mailtos://…                         SMTP over TLS from the start (port 465 unless given)
//   ntfy://[user:password@|TOKEN@]host[:port]/topic, ntfys://…  ntfy over http, https
//   gotify://host[:port][/path]/TOKEN, gotifys://…          Gotify over http, https
//   tgram://BOT_TOKEN/CHAT_ID                               Telegram's Bot API, sendMessage
//   discord://WEBHOOK_ID/WEBHOOK_TOKEN                      a Discord webhook
//   json://[user[:password]@]host[:port]/path, jsons://…    a POST of a JSON object
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

enum class AlertService { mail, ntfy, gotify, telegram, discord, json };

struct AlertAddress {
    AlertService service = AlertService::json;
    // mailtos, ntfys, gotifys, jsons; always for telegram and discord. For mailto, false:
    // STARTTLS when offered.
    bool tls = false;
    std::string host = {};  // lower-cased; an IPv6 literal in brackets ("[::1]")
    int port = 0;           // 0: the scheme's own (25, 465, 80, 443)
    // mail, ntfy and json (basic authentication), percent-decoded; empty when none was given.
    std::string user = {};
    std::string password = {};
    // ntfy: the topic; json: the path and its query as typed ("/hook?x=1"), "/" for none;
    // gotify: the path a server behind a proxy answers under ("/gotify"), "" for none.
    std::string path = {};
    // gotify: the application token; telegram: the bot token; discord: the webhook token;
    // ntfy: an access token ("tk_…", alone before "@" or the password of no user), sent as
    // "Authorization: Bearer", or empty.
    std::string token = {};
    // telegram: the chat id (digits, or "-100…", or "@channel"); discord: the webhook id.
    std::string target = {};
    // mail: the sender and the recipients, plain addresses (local@domain).
    std::string from = {};
    std::vector<std::string> to = {};
    // mail: tls=no was given, so a password may go over a connection without TLS.
    bool clear_text = false;
    friend bool operator==(const AlertAddress&, const AlertAddress&) = default;
};

// Reads an address typed by the user, without the spaces around it. A refusal is one Russian
// line that never repeats a password, a token, a topic, a path or a recipient.
std::expected<AlertAddress, std::string> parse_alert_address(std::string_view text);

// What texts name the address by: its server, with the port when one was given
// ("smtp.example.org:587", "ntfy.sh", "api.telegram.org", "discord.com").
std::string alert_host(const AlertAddress& address);

// The service as the user calls it: "Почта", "ntfy", "Gotify", "Telegram", "Discord", "JSON".
std::string_view alert_service_name(AlertService service);
// Its stable word, as the page and --json see it: "mail", "ntfy", "gotify", "telegram",
// "discord", "json".
std::string_view alert_service_word(AlertService service);

}  // namespace talmira
