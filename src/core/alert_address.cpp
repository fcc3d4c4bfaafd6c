/*
 * Turns a typed alert address into an AlertAddress or a one-line Russian refusal, and gives the
 * host and service words for a parsed one. parse_alert_address checks the text as a whole, takes
 * the service and TLS from the scheme table, cuts off the fragment and the query, then goes one of
 * two ways: telegram and discord read the rest as plain segments, while the others split it into
 * credentials, server and path. These cuts come before percent-decoding, so an encoded "/" or "@"
 * stays inside its part. The readers fill one shared AlertAddress in place, and the first refusal
 * ends the parse and drops it.
 */
#include "core/alert_address.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/percent_encode.h"
#include "base/utf8.h"

namespace talmira {
namespace {

// As long as a ping's address may be: what a field and a command line take comfortably.
constexpr std::size_t kAddressLimit = 2'000;

// A scheme word settles both the service and whether TLS is used from the start, so "mailto" and
// "mailtos" differ in tls alone.
struct Scheme {
    std::string_view name;
    AlertService service;
    bool tls;
};

// The words are in lower case because the typed word is lowered before the lookup. A new row needs
// the array's size raised, and the refusal for an unknown scheme lists the same words by hand, so
// the two must be kept in step.
constexpr std::array<Scheme, 10> kSchemes = {{
    {"mailto", AlertService::mail, false},
    {"mailtos", AlertService::mail, true},
    {"ntfy", AlertService::ntfy, false},
    {"ntfys", AlertService::ntfy, true},
    {"gotify", AlertService::gotify, false},
    {"gotifys", AlertService::gotify, true},
    {"tgram", AlertService::telegram, true},
    {"discord", AlertService::discord, true},
    {"json", AlertService::json, false},
    {"jsons", AlertService::json, true},
}};

using Refusal = std::unexpected<std::string>;

// Every refusal is made here from fixed words and the scheme's own name, so none can repeat
// a part of what was typed.
Refusal refuse(std::string_view what) {
    return std::unexpected("Адрес для уведомлений: " + std::string(what));
}

Refusal refuse(std::string_view scheme, std::string_view what) {
    return refuse("у " + std::string(scheme) + ":// " + std::string(what));
}

// Changes A to Z alone and leaves other bytes as they are, so the result does not depend on the
// locale and UTF-8 sequences stay whole. Scheme words and host names go through it.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Compares ranges directly: std::isdigit would have undefined behaviour for a negative char, which
// a UTF-8 byte may be.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Unlike the standard algorithm, which is true for an empty range, this refuses empty text.
// Callers rely on that: a port after a bare ":", a chat id of "-" and a bot token ending at its
// colon all fail here.
bool all_of(std::string_view s, bool (*ok)(char)) {
    return !s.empty() && std::ranges::all_of(s, ok);
}

bool is_token_char(char c) {
    return is_alnum(c) || c == '_' || c == '-';
}

// A decoded part that reaches a header, a URL or an SMTP command: text on one line.
bool is_one_line_text(std::string_view s) {
    // A space passes, but a carriage return, a line feed or another control byte does not, since
    // it could end a header or a command early. The cast to unsigned keeps bytes from 0x80 up from
    // comparing as negative numbers below 0x20.
    return is_valid_utf8(s) && std::ranges::none_of(s, [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u < 0x20 || u == 0x7f;
           });
}

// A part the user may have typed percent-encoded; `what` names it in a refusal.
std::expected<std::string, std::string> decoded(std::string_view part, std::string_view what) {
    auto text = percent_decode(part);
    if (!text)
        return refuse(std::string(what) +
                      " неверная %-последовательность — после «%» нужны две шестнадцатеричные "
                      "цифры");
    // Control bytes typed as such are refused before any part gets here, but decoding can bring
    // them back: "%0A" becomes a line feed. So the check has to run on the decoded text.
    if (!is_one_line_text(*text))
        return refuse(std::string(what) +
                      " управляющие знаки или неверные байты — уберите их из адреса");
    return *text;
}

// local@domain, without a display name, comments or quotes: what goes into an SMTP
// envelope and a header as it is.
bool is_plain_mail_address(std::string_view address) {
    // Exactly one "@" is allowed, so the split has one possible place: "a@b@c" fails here.
    const auto at = address.find('@');
    if (at == address.npos || address.find('@', at + 1) != address.npos) return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    // Spaces, commas, double quotes and angle brackets are left out, so the local part needs no
    // quoting in an envelope and cannot be confused with the comma between recipients. A dot is
    // allowed, but not first, last or doubled.
    static constexpr std::string_view kLocalMarks = "!#$%&'*+/=?^_`{|}~-.";
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != local.npos ||
        !std::ranges::all_of(local, [](char c) { return is_alnum(c) || kLocalMarks.contains(c); }))
        return false;
    if (domain.empty() || domain.size() > 253) return false;
    std::string_view rest = domain;
    // Walks the domain label by label. For "example.org" the first label has 7 of 11 characters,
    // so 8 are removed with the dot; then "org" is as long as what is left, and the walk ends with
    // true. A trailing or doubled dot gives an empty label and is refused. A single label such as
    // "localhost" passes.
    while (true) {
        const std::string_view label = rest.substr(0, rest.find('.'));
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::ranges::all_of(label, [](char c) { return is_alnum(c) || c == '-'; }))
            return false;
        if (label.size() == rest.size()) return true;
        rest.remove_prefix(label.size() + 1);
    }
}

// What parse_server finds in "host[:port]". The port stays 0 when none was typed, and a typed 0 is
// refused, so 0 cannot mean anything else.
struct Server {
    std::string host;
    int port = 0;
};

// Splits the text between the credentials and the path. "[::1]:8080" gives the host "[::1]" and
// port 8080, and "Example.org" gives "example.org" and port 0. The host is not percent-decoded, so
// a "%" in it is refused as a wrong character.
std::expected<Server, std::string> parse_server(std::string_view scheme,
                                                std::string_view host_port) {
    Server server;
    std::string_view port_text;
    bool has_port = false;
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == host_port.npos)
            return refuse("адрес IPv6 в имени сервера не закрыт скобкой «]»");
        const std::string_view inside = host_port.substr(1, close - 1);
        const bool literal = inside.contains(':') && std::ranges::all_of(inside, [](char c) {
                                 return is_digit(c) || (c >= 'a' && c <= 'f') ||
                                        (c >= 'A' && c <= 'F') || c == ':' || c == '.';
                             });
        if (!literal) return refuse("в скобках «[]» может стоять только адрес IPv6");
        // The brackets stay part of the host, so a port can later be appended after ":" without
        // being read as one more group of the address.
        server.host = lower_ascii(host_port.substr(0, close + 1));
        const std::string_view after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return refuse("после адреса IPv6 может идти только «:порт»");
        has_port = !after.empty();
        if (has_port) port_text = after.substr(1);
    } else {
        // The first colon starts the port. An IPv6 address without brackets is therefore refused:
        // "fe80::1" would give the host "fe80" and the port text ":1", which is not a number.
        const auto colon = host_port.find(':');
        server.host = lower_ascii(host_port.substr(0, colon));
        has_port = colon != host_port.npos;
        if (has_port) port_text = host_port.substr(colon + 1);
        if (!server.host.empty() && !std::ranges::all_of(server.host, [](char c) {
                return is_alnum(c) || c == '.' || c == '-' || c == '_';
            }))
            return refuse(
                "в имени сервера недопустимые знаки — только латиница, цифры, точки и дефисы");
    }
    if (server.host.empty())
        return refuse("нет имени сервера — напишите его сразу после «" + std::string(scheme) +
                      "://»");
    if (has_port) {
        int port = 0;
        const auto* end = port_text.data() + port_text.size();
        const auto [stop, error] = std::from_chars(port_text.data(), end, port);
        // The digit test covers what from_chars alone would let by or cut short: a minus sign, and
        // digits followed by something else. A number too large for int comes back as an error,
        // and the range test catches 0 and 65536.
        if (!all_of(port_text, is_digit) || error != std::errc() || stop != end || port < 1 ||
            port > 65535)
            return refuse("порт должен быть числом от 1 до 65535");
        server.port = port;
    }
    return server;
}

// The parts of "name=value&…" in order, empty pairs left out.
std::vector<std::pair<std::string_view, std::string_view>> query_pairs(std::string_view query) {
    // The pairs are views into the query, still encoded; the caller decodes the values it needs.
    // "from=a&&to=b&tls" gives from with "a", to with "b" and tls with an empty value. Later "="
    // signs stay in the value, since the first one splits the pair.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            pairs.emplace_back(pair.substr(0, equals),
                               equals == pair.npos ? std::string_view() : pair.substr(equals + 1));
        }
        if (pair.size() == query.size()) break;
        query.remove_prefix(pair.size() + 1);
    }
    return pairs;
}

// The path's segments, without the empty ones a doubled or a trailing "/" makes.
std::vector<std::string_view> segments(std::string_view path) {
    // The results are views into the path, still encoded, so the path's text must outlive them.
    // "/a//b/" gives "a" and "b"; an encoded slash does not split a segment.
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const std::string_view segment = path.substr(0, path.find('/'));
        if (!segment.empty()) out.push_back(segment);
        if (segment.size() == path.size()) break;
        path.remove_prefix(segment.size() + 1);
    }
    return out;
}

// Fills from, to and clear_text out of the query. Names are compared as typed, and an unknown one
// is refused, so a misspelt parameter does not get lost silently.
std::expected<void, std::string> read_mail(AlertAddress& address, std::string_view scheme,
                                           std::string_view path, std::string_view query) {
    if (!path.empty() && path != "/")
        return refuse(scheme,
                      "не бывает пути после сервера — отправитель и получатели "
                      "пишутся после «?»: ?from=АДРЕС&to=АДРЕС");
    bool from_given = false;
    for (const auto& [name, value] : query_pairs(query)) {
        if (name == "from") {
            if (from_given) return refuse(scheme, "два отправителя — оставьте один from=");
            from_given = true;
            auto from = decoded(value, "в адресе отправителя");
            if (!from) return std::unexpected(from.error());
            if (!is_plain_mail_address(*from))
                return refuse(scheme, "неверный адрес отправителя — нужен вид имя@домен");
            address.from = std::move(*from);
        } else if (name == "to") {
            auto list = decoded(value, "в адресе получателя");
            if (!list) return std::unexpected(list.error());
            std::string_view rest = *list;
            while (true) {
                const std::string_view one = rest.substr(0, rest.find(','));
                if (!one.empty()) {
                    if (!is_plain_mail_address(one))
                        return refuse(scheme,
                                      "неверный адрес получателя — нужен вид имя@домен, "
                                      "несколько через запятую");
                    address.to.emplace_back(one);
                }
                if (one.size() == rest.size()) break;
                rest.remove_prefix(one.size() + 1);
            }
        } else if (name == "tls") {
            // tls=no contradicts mailtos, which has TLS from the start, so the pair is refused
            // instead of one side winning. tls=yes is accepted and changes nothing.
            if (value == "no" && address.tls)
                return refuse(scheme,
                              "соединение всегда с TLS — уберите tls=no или напишите "
                              "mailto://");
            if (value == "no") {
                address.clear_text = true;
            } else if (value != "yes") {
                return refuse(scheme, "у tls= бывает только no или yes");
            }
        } else {
            return refuse(scheme, "неизвестный параметр — поддерживаются from, to и tls=no");
        }
    }
    if (address.from.empty()) return refuse(scheme, "нет отправителя — добавьте ?from=АДРЕС");
    if (address.to.empty()) return refuse(scheme, "нет получателя — добавьте ?to=АДРЕС");
    return {};
}

std::expected<void, std::string> read_ntfy_topic(AlertAddress& address, std::string_view scheme,
                                                 std::string_view path) {
    const auto parts = segments(path);
    if (parts.empty())
        return refuse(scheme,
                      "нет темы — добавьте /ТЕМА после сервера, например "
                      "ntfys://ntfy.sh/ТЕМА");
    auto topic = decoded(parts.front(), "в теме");
    if (!topic) return std::unexpected(topic.error());
    // Tested after decoding, so "%2F" cannot add a path level: "/" is not a token character.
    // "/topic/" passes, because segments drops the empty tail, but "/topic/more" is refused.
    if (parts.size() > 1 || topic->size() > 64 || !all_of(*topic, is_token_char))
        return refuse(scheme,
                      "неверная тема — только латиница, цифры, «_» и «-», не длиннее 64 знаков");
    address.path = std::move(*topic);
    return {};
}

std::expected<void, std::string> read_gotify_token(AlertAddress& address, std::string_view scheme,
                                                   std::string_view path) {
    const auto parts = segments(path);
    if (parts.empty()) return refuse(scheme, "нет ключа приложения — добавьте /КЛЮЧ после сервера");
    // The last segment is the token and whatever stands before it is the server's own path:
    // "/gotify/AbC" gives the token "AbC" and the path "/gotify", while "/AbC" leaves the path
    // empty.
    auto token = decoded(parts.back(), "в ключе приложения");
    if (!token) return std::unexpected(token.error());
    // It goes as a header's value.
    if (!std::ranges::all_of(*token, [](char c) { return c > 0x20 && c < 0x7f; }))
        return refuse(scheme, "в ключе приложения недопустимые знаки — он пишется латиницей");
    address.token = std::move(*token);
    // A server behind a proxy answers under a path of its own: "/gotify/message".
    address.path.clear();
    // The leading segments are joined as typed, without decoding, and doubled slashes between them
    // are gone. The bound i + 1 < size leaves out the token.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) address.path += "/" + std::string(parts[i]);
    return {};
}

// "123456789:AAH…", the form BotFather gives; with "bot" before it, as the API's URL has it.
bool is_bot_token(std::string_view token) {
    const auto colon = token.find(':');
    return colon != token.npos && all_of(token.substr(0, colon), is_digit) &&
           all_of(token.substr(colon + 1), is_token_char);
}

// Takes everything after "://" in one piece, because the colon inside a bot token would otherwise
// be read as the start of a port.
std::expected<void, std::string> read_telegram(AlertAddress& address, std::string_view scheme,
                                               std::string_view rest) {
    const auto parts = segments(rest);
    if (parts.empty() || rest.starts_with('/'))
        return refuse(scheme, "нет ключа бота — нужен вид tgram://КЛЮЧ_БОТА/ID_ЧАТА");
    // Just the first segment is tested for "@", since the second may rightly be "@channel".
    if (parts.front().contains('@'))
        return refuse(scheme,
                      "не бывает имени и пароля перед «@» — нужен вид "
                      "tgram://КЛЮЧ_БОТА/ID_ЧАТА");
    auto token = decoded(parts.front(), "в ключе бота");
    if (!token) return std::unexpected(token.error());
    std::string_view bare = *token;
    // "bot123:AA" becomes "123:AA", so both spellings store the same token. The size test keeps
    // bare[3] within the text. bare is a view into token, which is therefore left unmoved and
    // copied from at the end.
    if (bare.starts_with("bot") && bare.size() > 3 && is_digit(bare[3])) bare.remove_prefix(3);
    if (!is_bot_token(bare))
        return refuse(scheme,
                      "неверный ключ бота — он выглядит как 123456789:AAH… (его даёт "
                      "@BotFather)");
    if (parts.size() < 2) return refuse(scheme, "нет чата — добавьте /ID_ЧАТА после ключа бота");
    if (parts.size() > 2) return refuse(scheme, "можно указать только один чат");
    auto chat = decoded(parts[1], "в ID чата");
    if (!chat) return std::unexpected(chat.error());
    const std::string_view id = *chat;
    // "-1001234" passes as digits after one minus sign. The id stays text, so its length cannot
    // overflow a number.
    const bool numeric = all_of(id.starts_with('-') ? id.substr(1) : id, is_digit);
    // The limit of 65 is the "@" and up to 64 characters of name. A lone "@" fails, because all_of
    // refuses empty text.
    const bool channel = id.starts_with('@') && id.size() <= 65 &&
                         all_of(id.substr(1), [](char c) { return is_alnum(c) || c == '_'; });
    if (!numeric && !channel)
        return refuse(scheme, "неверный чат — нужен числовой ID (можно с «-») или @имя_канала");
    address.token = std::string(bare);
    address.target = std::move(*chat);
    return {};
}

// Works as read_telegram does, on the text as a whole: the first segment is the webhook's id and
// the second its token, with nothing after them. The address is filled in after both have passed.
std::expected<void, std::string> read_discord(AlertAddress& address, std::string_view scheme,
                                              std::string_view rest) {
    const auto parts = segments(rest);
    if (parts.empty() || rest.starts_with('/'))
        return refuse(scheme, "нет ID вебхука — нужен вид discord://ID/КЛЮЧ");
    if (parts.front().contains('@'))
        return refuse(scheme, "не бывает имени перед «@» — нужен вид discord://ID/КЛЮЧ");
    auto id = decoded(parts.front(), "в ID вебхука");
    if (!id) return std::unexpected(id.error());
    if (!all_of(*id, is_digit)) return refuse(scheme, "неверный ID вебхука — только цифры");
    if (parts.size() < 2) return refuse(scheme, "нет ключа вебхука — добавьте /КЛЮЧ после ID");
    if (parts.size() > 2) return refuse(scheme, "после ключа вебхука ничего не пишется");
    auto token = decoded(parts[1], "в ключе вебхука");
    if (!token) return std::unexpected(token.error());
    // It becomes a segment of the webhook's URL.
    if (!all_of(*token, [](char c) { return is_token_char(c) || c == '.'; }))
        return refuse(scheme,
                      "в ключе вебхука недопустимые знаки — только латиница, цифры, "
                      "«_», «-» и точки");
    address.target = std::move(*id);
    address.token = std::move(*token);
    return {};
}

// "user:password" before the host.
std::expected<void, std::string> read_credentials(AlertAddress& address, std::string_view scheme,
                                                  std::string_view user_info) {
    // The first colon splits, and it is looked for before decoding: "user:a:b" has the password
    // "a:b", and a colon in the name has to be typed as "%3A".
    const auto colon = user_info.find(':');
    auto user = decoded(user_info.substr(0, colon), "в имени");
    if (!user) return std::unexpected(user.error());
    std::string password;
    if (colon != user_info.npos) {
        auto decoded_password = decoded(user_info.substr(colon + 1), "в пароле");
        if (!decoded_password) return std::unexpected(decoded_password.error());
        password = std::move(*decoded_password);
    }
    // "tk_x@host" and ":tk_x@host" both store "tk_x" as the token and leave user and password
    // empty. "me:pw@host" goes on as a name and a password.
    if (address.service == AlertService::ntfy && (colon == user_info.npos || user->empty())) {
        // An access token ("tk_…") alone before "@", or as the password of no user: the two
        // ways ntfy's own clients take one.
        address.token = colon == user_info.npos ? std::move(*user) : std::move(password);
        if (address.token.empty())
            return refuse(scheme, "перед «@» нет ни имени, ни ключа доступа — уберите «@»");
        return {};
    }
    if (user->empty()) return refuse(scheme, "перед «@» нет имени — нужен вид ИМЯ:ПАРОЛЬ@сервер");
    // An empty password is accepted for json alone; mail and ntfy need both halves.
    if (password.empty() && address.service != AlertService::json)
        return refuse(scheme, "имя без пароля — добавьте :ПАРОЛЬ после имени");
    address.user = std::move(*user);
    address.password = std::move(password);
    return {};
}

}  // namespace

// The order of steps matters: the checks of the whole text come first, so the readers get text of
// bounded length that is valid UTF-8 and has no blanks or control characters.
std::expected<AlertAddress, std::string> parse_alert_address(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty())
        return std::unexpected(
            std::string("Адрес для уведомлений пуст — впишите его, например ntfys://ntfy.sh/ТЕМА"));
    if (text.size() > kAddressLimit)
        return std::unexpected(
            std::string("Адрес для уведомлений слишком длинный — больше 2000 символов"));
    if (std::ranges::any_of(text, [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f;
        }))
        return std::unexpected(
            std::string("Адрес для уведомлений не должен содержать пробелов и переводов строки"));
    if (!is_valid_utf8(text))
        return std::unexpected(
            std::string("Адрес для уведомлений не разобран: в нём неверные байты"));

    const auto separator = text.find("://");
    // Without "://" the word is empty and matches no row, so the parse ends below and separator is
    // not used as a position after that.
    const std::string scheme_word =
        separator == text.npos ? std::string() : lower_ascii(text.substr(0, separator));
    const auto scheme = std::ranges::find(kSchemes, scheme_word, &Scheme::name);
    if (scheme == kSchemes.end()) {
        if (scheme_word == "http" || scheme_word == "https")
            return refuse("вместо " + scheme_word +
                          ":// напишите json:// или jsons:// для своего сервера, "
                          "discord://ID/КЛЮЧ для вебхука Discord");
        return refuse(
            "неизвестный вид адреса — поддерживаются mailto, mailtos, ntfy, ntfys, gotify, "
            "gotifys, tgram, discord, json, jsons");
    }
    AlertAddress address{.service = scheme->service, .tls = scheme->tls};
    const std::string_view name = scheme->name;

    std::string_view rest = text.substr(separator + 3);
    // Anything from "#" on is dropped before the query is looked for. A password or token that has
    // "#", "?" or "/" in it must therefore be typed percent-encoded.
    rest = rest.substr(0, rest.find('#'));
    const auto query_at = rest.find('?');
    const std::string_view query =
        query_at == rest.npos ? std::string_view() : rest.substr(query_at + 1);
    const std::string_view before_query = rest.substr(0, query_at);
    const bool takes_query =
        address.service == AlertService::mail || address.service == AlertService::json;
    // Tests for the "?" itself, so an address that ends in a bare "?" is refused as well.
    if (query_at != rest.npos && !takes_query)
        return refuse(name, "не бывает параметров после «?» — уберите их");

    if (address.service == AlertService::telegram) {
        if (auto read = read_telegram(address, name, before_query); !read)
            return std::unexpected(read.error());
        return address;
    }
    if (address.service == AlertService::discord) {
        if (auto read = read_discord(address, name, before_query); !read)
            return std::unexpected(read.error());
        return address;
    }

    const auto path_at = before_query.find('/');
    const std::string_view authority = before_query.substr(0, path_at);
    const std::string_view path =
        path_at == before_query.npos ? std::string_view() : before_query.substr(path_at);
    // The last "@" before the path ends the credentials, so "me:p@ss@host" still gives the
    // password "p@ss" and the server "host".
    const auto at = authority.rfind('@');
    if (at != authority.npos) {
        if (address.service == AlertService::gotify)
            return refuse(name,
                          "не бывает имени и пароля перед «@» — ключ приложения пишется "
                          "после сервера: /КЛЮЧ");
        if (auto read = read_credentials(address, name, authority.substr(0, at)); !read)
            return std::unexpected(read.error());
    }
    auto server = parse_server(name, at == authority.npos ? authority : authority.substr(at + 1));
    if (!server) return std::unexpected(server.error());
    address.host = std::move(server->host);
    address.port = server->port;

    // Starts out as success, which the json branch relies on, as it has nothing to refuse.
    std::expected<void, std::string> read;
    switch (address.service) {
        case AlertService::mail:
            read = read_mail(address, name, path, query);
            break;
        case AlertService::ntfy:
            read = read_ntfy_topic(address, name, path);
            break;
        case AlertService::gotify:
            read = read_gotify_token(address, name, path);
            break;
        default:
            // What the server is given: the path and its query as typed.
            address.path = std::string(path.empty() ? "/" : path);
            // Tests for the "?" and not for a non-empty query, so "/hook?" keeps its question
            // mark.
            if (query_at != rest.npos) address.path += "?" + std::string(query);
            break;
    }
    if (!read) return std::unexpected(read.error());
    return address;
}

// The user, token, path and topic stay out of the result. An IPv6 host already has its brackets,
// so the port can follow directly: "[::1]:8080".
std::string alert_host(const AlertAddress& address) {
    switch (address.service) {
        case AlertService::telegram:
            return "api.telegram.org";
        case AlertService::discord:
            return "discord.com";
        default:
            return address.port == 0 ? address.host
                                     : address.host + ":" + std::to_string(address.port);
    }
}

std::string_view alert_service_name(AlertService service) {
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a service is added. json leaves the switch to reach the final return, which also gives
    // the function a value on each path.
    switch (service) {
        case AlertService::mail:
            return "Почта";
        case AlertService::ntfy:
            return "ntfy";
        case AlertService::gotify:
            return "Gotify";
        case AlertService::telegram:
            return "Telegram";
        case AlertService::discord:
            return "Discord";
        case AlertService::json:
            break;
    }
    return "JSON";
}

// Programs read these words, so changing one breaks them, while the names above are for people.
std::string_view alert_service_word(AlertService service) {
    switch (service) {
        case AlertService::mail:
            return "mail";
        case AlertService::ntfy:
            return "ntfy";
        case AlertService::gotify:
            return "gotify";
        case AlertService::telegram:
            return "telegram";
        case AlertService::discord:
            return "discord";
        case AlertService::json:
            break;
    }
    return "json";
}

}  // namespace talmira
