#pragma once
// What an alert says, and the request that says it to each service (alert_address.h): one
// check's end, a test, or the weekly summary of every backup. Names and messages are text
// everywhere: the mail is text/plain, Telegram gets no parse mode, Discord's markdown is
// escaped and its mentions are off, so a file named "<b>" or "@everyone" is shown as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/alert_address.h"
#include "core/reason.h"
#include "core/records.h"

namespace talmira {

// Which ends of checks an address hears of.
enum class AlertLevel { problems, warnings, all };
// "problems", "warnings", "all"; and back (none for another word).
std::string_view alert_level_word(AlertLevel level);
std::optional<AlertLevel> alert_level_from_word(std::string_view word);
// «Только проблемы», «Проблемы и предупреждения», «Каждая проверка».
std::string_view alert_level_label(AlertLevel level);
// problems: an error; warnings: an error or a warning; all: every check that ended.
bool alert_wanted(AlertLevel level, CheckStatus status);

// How many files of each kind a message names; the rest are counted («и ещё N»).
inline constexpr std::size_t kAlertFilesNamed = 20;

// One check's end, as the history keeps it.
struct AlertFinding {
    std::string backup_id = {};
    std::string backup_name = {};
    CheckStatus status = CheckStatus::ok;
    Reasons reasons = {};
    std::string message = {};
    // The files behind the counts, by their rel_path, in no particular order.
    std::vector<std::string> changed = {};
    std::vector<std::string> missing = {};
    std::vector<std::string> unreadable = {};
    std::int64_t check_id = 0;     // 0: not recorded
    std::string finished_at = {};  // RFC 3339
};

// One backup in the weekly summary.
struct BackupStanding {
    std::string name = {};
    CheckStatus status = CheckStatus::pending;
    std::string message = {};
    std::string last_check_at = {};  // RFC 3339; empty: never checked
    std::string coverage = {};  // the card's line, «Всё содержимое перечитано с 01.12.2026»
};

struct AlertNews {
    enum class Kind { finding, test, summary };
    Kind kind = Kind::finding;
    std::string machine = {};                  // the computer's name, as the user knows it
    std::string sent_at = {};                  // RFC 3339: when the news was made
    std::optional<AlertFinding> finding = {};  // kind finding
    std::vector<BackupStanding> backups = {};  // kind summary
};

// «Тальмира: проблема с бэкапом «Фото» на DESKTOP-7», «Тальмира: стоит проверить бэкап «Фото»
// на …», «Тальмира: бэкап «Фото» в порядке на …», «Тальмира: проверочное сообщение с …»,
// «Тальмира: сводка за неделю с …».
std::string alert_title(const AlertNews& news);
// The message; then the first kAlertFilesNamed files of each kind under a heading and «…и
// ещё N»; when (the computer's local time, "14.12.2026 12:30"); and the next step: «Файлы:
// talmira-cli files N» when the check named files, «Откройте Тальмиру на <machine>».
std::string alert_text(const AlertNews& news);

// A request for an HTTP service.
struct HttpDispatch {
    std::string method = "POST";
    std::string url = {};
    std::string body = {};
    std::string content_type = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string user = {};  // basic authentication when not empty
    std::string password = {};
    friend bool operator==(const HttpDispatch&, const HttpDispatch&) = default;
};

// A mail, as SMTP sends it.
struct MailDispatch {
    std::string url = {};  // "smtp://host:port" or "smtps://host:port"
    std::string from = {};
    std::vector<std::string> to = {};
    std::string message = {};  // RFC 5322, CRLF line ends, the subject RFC 2047-encoded
    std::string user = {};
    std::string password = {};
    // smtp: TLS through STARTTLS is required when a password goes (unless clear_text),
    // and taken whenever the server offers it otherwise.
    bool require_tls = false;
    friend bool operator==(const MailDispatch&, const MailDispatch&) = default;
};

using AlertDispatch = std::variant<HttpDispatch, MailDispatch>;

// The request that tells `news` at `address`, in each service's documented form:
//   mail     From, To, Subject (=?UTF-8?B?…?=), Date, Message-ID, MIME text/plain UTF-8 (base64)
//   ntfy     POST <scheme>://host[:port]/ with JSON {"topic","title","message","priority",
//            "tags"}: priority 5 and tag "rotating_light" for a problem, 4 "warning" for a
//            warning, 3 "white_check_mark" for ok, 3 "test_tube"/"bar_chart" for test/summary
//   gotify   POST <scheme>://host[:port]/message with header X-Gotify-Key: TOKEN and JSON
//            {"title","message","priority"} (8 problem, 5 warning, 2 otherwise)
//   telegram POST https://api.telegram.org/bot<TOKEN>/sendMessage, JSON {"chat_id","text",
//            "disable_web_page_preview": true} (no parse_mode; the title first in the text)
//   discord  POST https://discord.com/api/webhooks/<ID>/<TOKEN>, JSON {"content",
//            "allowed_mentions": {"parse": []}}, content the title in bold, then the text
//            with markdown escaped, cut to Discord's 2000 characters
//   json     POST <scheme>://host[:port]<path>, JSON {"kind","machine","sent_at","title",
//            "text"} and for a finding {"backup": {"id","name"}, "status", "reasons" (the
//            words), "message", "check_id", "finished_at", "files": {"changed", "missing",
//            "unreadable"} (each at most kAlertFilesNamed, sorted), "files_total": {…}};
//            for a summary "backups": [{"name","status","message","last_check_at","coverage"}]
AlertDispatch alert_dispatch(const AlertAddress& address, const AlertNews& news);

}  // namespace talmira
