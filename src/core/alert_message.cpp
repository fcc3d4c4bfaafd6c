/*
 * Turns one piece of alert news into a title, a plain Russian text and the request that carries
 * both to one service. alert_dispatch builds title and text once, picks a Tone for the services
 * that rank messages, then branches by address.service to the mail builder or to a JSON POST.
 * Names and verdicts are worded before that branch, while markdown escaping, length cuts and CRLF
 * line ends are applied inside it, so the shared text stays plain. Nothing is sent and no state is
 * kept here; the clock and the random source are read only for a mail's headers.
 */
#include "core/alert_message.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/hex.h"
#include "base/time.h"
#include "base/utf8.h"
#include "core/count_text.h"
#include "core/wire.h"
#include "platform/random.h"

namespace talmira {
namespace {

// Discord refuses a longer content, Telegram a longer text (both in characters); ntfy turns
// a message past its 4096 bytes into an attachment or refuses it.
constexpr std::size_t kDiscordLimit = 2'000;
constexpr std::size_t kTelegramLimit = 4'096;
constexpr std::size_t kNtfyMessageBytes = 4'096;

// What a name may take of a message, so that one long path cannot crowd out the rest.
constexpr std::size_t kNameChars = 200;
constexpr std::size_t kFileNameChars = 300;

// The heading of each kind of file, as a ping's report has it.
constexpr std::string_view kChangedHeading = "Изменились без изменения даты";
constexpr std::string_view kMissingHeading = "Пропали";
constexpr std::string_view kUnreadableHeading = "Не удалось прочитать";

// A name from the user's disk or the database, as one line of valid text: a line break in a
// file's name cannot start a line of the message that seems to be its own.
std::string shown(std::string_view name, std::size_t max_chars = kNameChars) {
    return quote_input(name, max_chars);
}

// The page's words for a verdict.
std::string_view status_label(CheckStatus status) {
    switch (status) {
        case CheckStatus::ok:
            return "Всё в порядке";
        case CheckStatus::warning:
            return "Стоит проверить";
        case CheckStatus::error:
            return "Проблема";
        // pending leaves the switch for the return below, so a value outside the enum is worded as
        // not checked yet, too.
        case CheckStatus::pending:
            break;
    }
    return "Ещё не проверялся";
}

// "на DESKTOP-7", "с DESKTOP-7": a machine without a name is "компьютер", said so in Russian.
bool nameless(std::string_view machine) {
    return machine.empty() || machine == "компьютер";
}
std::string on_machine(std::string_view machine) {
    // The common noun takes a case ending, one here and another in from_machine; a real machine
    // name is left undeclined.
    return nameless(machine) ? "на компьютере" : "на " + shown(machine);
}
std::string from_machine(std::string_view machine) {
    return nameless(machine) ? "с компьютера" : "с " + shown(machine);
}

// A stored time as the local "14.12.2026 12:30"; empty when it is none.
std::string local_time(std::string_view stored) {
    // Text that does not parse gives an empty string, and the callers then leave out the whole
    // phrase about the time instead of printing a broken one.
    const auto instant = parse_rfc3339(stored);
    return instant ? format_local_time(*instant) : std::string();
}

// Sorts a copy, since the lists arrive in no particular order: the same set of files then always
// yields the same first kAlertFilesNamed names, in the text and in the JSON alike.
std::vector<std::string> sorted(const std::vector<std::string>& names) {
    std::vector<std::string> out = names;
    std::ranges::sort(out);
    return out;
}

// Appends one kind of file under its heading, or nothing at all when there are none. With 23
// names, shown_count is 20: twenty lines are written and the last one counts the other 3.
void add_files(std::string& out, std::string_view heading, const std::vector<std::string>& names) {
    if (names.empty()) return;
    out += "\n\n" + std::string(heading) + ":";
    const auto in_order = sorted(names);
    const std::size_t shown_count = std::min(in_order.size(), kAlertFilesNamed);
    for (std::size_t i = 0; i < shown_count; ++i) out += "\n" + shown(in_order[i], kFileNameChars);
    if (in_order.size() > shown_count)
        out += "\n…и ещё " + count_text(static_cast<long long>(in_order.size() - shown_count),
                                        "файл", "файла", "файлов");
}

// Tells finding_text whether there is a file list worth pointing the user to with the `files`
// command.
bool names_files(const AlertFinding& finding) {
    return !finding.changed.empty() || !finding.missing.empty() || !finding.unreadable.empty();
}

std::string finding_text(const AlertNews& news, const AlertFinding& finding) {
    // A finding without a message of its own still opens with a verdict, taken from its status.
    std::string out = finding.message.empty() ? std::string(status_label(finding.status))
                                              : utf8_lossy(finding.message);
    add_files(out, kChangedHeading, finding.changed);
    add_files(out, kMissingHeading, finding.missing);
    add_files(out, kUnreadableHeading, finding.unreadable);
    // Each closing line starts with its own line break, so this one makes the blank line that sets
    // them apart from the message or the last list.
    out += "\n";
    std::string when = local_time(finding.finished_at);
    // A missing or unreadable finishing time falls back to the time the news was made; if that
    // fails as well, the line is left out.
    if (when.empty()) when = local_time(news.sent_at);
    if (!when.empty()) out += "\nПроверка закончилась " + when;
    // An id of 0 means the check was not recorded, so the command would have nothing to look up.
    if (names_files(finding) && finding.check_id != 0)
        out += "\nФайлы: talmira-cli files " + std::to_string(finding.check_id);
    out += "\nОткройте Тальмиру " + on_machine(news.machine);
    return out;
}

std::string test_text(const AlertNews& news) {
    std::string out =
        "Это проверка адреса для уведомлений: раз вы читаете её, уведомления "
        "Тальмиры " +
        from_machine(news.machine) + " сюда доходят.";
    if (const std::string when = local_time(news.sent_at); !when.empty())
        out += "\nОтправлено " + when + ".";
    out += "\nЭто не итог проверки бэкапа.";
    return out;
}

std::string summary_text(const AlertNews& news) {
    const std::string when = local_time(news.sent_at);
    // Without backups the counts below would leave an empty list after the colon, so the message
    // is a sentence of its own.
    if (news.backups.empty())
        return "Бэкапов " + on_machine(news.machine) +
               " нет — добавьте первый в Тальмире, и она будет следить за ним.";
    std::array<long long, 4> counts{};  // by CheckStatus
    // The status value is the index, so CheckStatus has to stay within 0 to 3; a further status
    // needs a larger array here and a row in kCounted.
    for (const auto& backup : news.backups) ++counts[static_cast<std::size_t>(backup.status)];
    std::string out =
        count_text(static_cast<long long>(news.backups.size()), "бэкап", "бэкапа", "бэкапов") +
        " " + on_machine(news.machine) + (when.empty() ? "" : ", " + when) + ":";
    static constexpr std::array<std::pair<CheckStatus, std::string_view>, 4> kCounted = {{
        {CheckStatus::error, "проблема"},
        {CheckStatus::warning, "стоит проверить"},
        {CheckStatus::ok, "в порядке"},
        {CheckStatus::pending, "ещё не проверялись"},
    }};
    bool first = true;
    // Worst first, zero counts skipped: four backups, one with an error and three fine, give «4
    // бэкапа на DESKTOP-7, 14.12.2026 12:30: проблема — 1, в порядке — 3.»
    for (const auto& [status, words] : kCounted) {
        const long long n = counts[static_cast<std::size_t>(status)];
        if (n == 0) continue;
        out += (first ? " " : ", ") + std::string(words) + " — " + digits_text(n);
        first = false;
    }
    out += ".\n";
    for (const auto& backup : news.backups) {
        out += "\n" + shown(backup.name) + " — " + std::string(status_label(backup.status));
        // A backup never checked has an empty time and gets only its name and verdict, with the
        // coverage if there is one.
        if (const std::string checked = local_time(backup.last_check_at); !checked.empty())
            out += ", проверен " + checked;
        if (!backup.coverage.empty()) out += ". " + shown(backup.coverage);
    }
    out += "\n\nОткройте Тальмиру " + on_machine(news.machine);
    return out;
}

// How loud each service is told to be.
enum class Tone { problem, warning, ok, unknown, test, summary };

// The kind decides before the status does, so a test or a summary never sounds like a problem. A
// finding that is absent or still pending counts as unknown.
Tone tone_of(const AlertNews& news) {
    switch (news.kind) {
        case AlertNews::Kind::test:
            return Tone::test;
        case AlertNews::Kind::summary:
            return Tone::summary;
        case AlertNews::Kind::finding:
            break;
    }
    if (!news.finding) return Tone::unknown;
    switch (news.finding->status) {
        case CheckStatus::error:
            return Tone::problem;
        case CheckStatus::warning:
            return Tone::warning;
        case CheckStatus::ok:
            return Tone::ok;
        case CheckStatus::pending:
            break;
    }
    return Tone::unknown;
}

// 5 is ntfy's highest priority and 3 its default, so everything except a problem or a warning
// arrives as an ordinary message.
int ntfy_priority(Tone tone) {
    return tone == Tone::problem ? 5 : tone == Tone::warning ? 4 : 3;
}

// ntfy shows a tag that is a known emoji short code as that emoji, so these strings must stay
// exactly as they are.
std::string_view ntfy_tag(Tone tone) {
    switch (tone) {
        case Tone::problem:
            return "rotating_light";
        case Tone::warning:
            return "warning";
        case Tone::ok:
            return "white_check_mark";
        case Tone::test:
            return "test_tube";
        case Tone::summary:
            return "bar_chart";
        case Tone::unknown:
            break;
    }
    return "grey_question";
}

// A scale apart from ntfy's: 5 is a warning here but a problem there, so the two functions cannot
// share numbers.
int gotify_priority(Tone tone) {
    return tone == Tone::problem ? 8 : tone == Tone::warning ? 5 : 2;
}

// The text cut to `limit` characters, its end marked; a backslash that would escape the mark
// is dropped with the character it was for.
std::string cut_chars(std::string_view text, std::size_t limit) {
    std::u32string chars = code_points(text);
    if (chars.size() <= limit) return utf8_from_code_points(chars);
    // One place is kept for the mark: at a limit of 2000, a text of 2001 characters keeps 1999 and
    // gains "…". The limit must be at least 1, or the subtraction would wrap around.
    chars.resize(limit - 1);
    std::size_t backslashes = 0;
    while (backslashes < chars.size() && chars[chars.size() - 1 - backslashes] == U'\\')
        ++backslashes;
    // An even run is made of whole pairs, each showing one backslash. In an odd run the last
    // backslash stood before a character that is now cut, and would act on the "…" instead.
    if (backslashes % 2 == 1) chars.pop_back();
    return utf8_from_code_points(chars) + "…";
}

// Discord's markdown, every mark it reads taken literally: a backslash before any ASCII
// punctuation shows that character and nothing else. "1." at a line's start would begin a
// numbered list, so that dot is escaped too.
std::string discord_escaped(std::string_view text) {
    // Working byte by byte cannot split a character: every mark is ASCII, and the bytes of a
    // longer UTF-8 character are all 0x80 or above.
    static constexpr std::string_view kMarks = "\\*_~`|>#-+[]()<";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool line_start = true;
    bool leading_digits = false;
    for (const char c : text) {
        // In "12. a" both digits keep leading_digits set, so the dot becomes "\."; in "v1." the
        // letter has cleared it and the dot stays as it is.
        const bool list_dot = c == '.' && leading_digits;
        if (kMarks.contains(c) || list_dot) out += '\\';
        out += c;
        // Must come before line_start is updated, because it asks whether this very character
        // began the line.
        leading_digits = (line_start || leading_digits) && c >= '0' && c <= '9';
        line_start = c == '\n';
    }
    return out;
}

// Adds no path: each caller appends its own, be it "/" or address.path.
std::string http_base(bool tls, const AlertAddress& address) {
    return std::string(tls ? "https" : "http") + "://" + alert_host(address);
}

// Keeps the order and the limit of add_files, so the JSON names the same files as the text; the
// full counts travel apart, in files_total.
Json file_list(const std::vector<std::string>& names) {
    Json list = Json::array();
    const auto in_order = sorted(names);
    for (std::size_t i = 0; i < in_order.size() && i < kAlertFilesNamed; ++i)
        list.push_back(utf8_lossy(in_order[i]));
    return list;
}

// Used for the times: one that is not known goes out as null, so a receiver need not treat "" as a
// date.
Json text_or_null(std::string_view text) {
    return text.empty() ? Json(nullptr) : Json(utf8_lossy(text));
}

// These words are part of the JSON format, so changing one breaks the receivers that compare it.
std::string_view kind_word(AlertNews::Kind kind) {
    switch (kind) {
        case AlertNews::Kind::test:
            return "test";
        case AlertNews::Kind::summary:
            return "summary";
        case AlertNews::Kind::finding:
            break;
    }
    return "finding";
}

// The five common keys are always there; the rest depend on the kind. Text from the disk or the
// database goes through utf8_lossy because JSON must be valid UTF-8, which a file's name need not
// be.
Json json_body(const AlertNews& news, const std::string& title, const std::string& text) {
    Json body = {{"kind", kind_word(news.kind)},
                 {"machine", utf8_lossy(news.machine)},
                 {"sent_at", text_or_null(news.sent_at)},
                 {"title", title},
                 {"text", text}};
    // News of kind finding that carries no finding is sent with the common keys alone.
    if (news.kind == AlertNews::Kind::finding && news.finding) {
        const AlertFinding& f = *news.finding;
        Json reasons = Json::array();
        for (const Reason r : f.reasons.list()) reasons.push_back(reason_word(r));
        body["backup"] = {{"id", utf8_lossy(f.backup_id)}, {"name", utf8_lossy(f.backup_name)}};
        body["status"] = to_text(f.status);
        body["reasons"] = std::move(reasons);
        body["message"] = utf8_lossy(f.message);
        body["check_id"] = f.check_id == 0 ? Json(nullptr) : Json(f.check_id);
        body["finished_at"] = text_or_null(f.finished_at);
        body["files"] = {{"changed", file_list(f.changed)},
                         {"missing", file_list(f.missing)},
                         {"unreadable", file_list(f.unreadable)}};
        // Counted before the limit on names: 23 changed files give 20 names under "files" and 23
        // here.
        body["files_total"] = {{"changed", f.changed.size()},
                               {"missing", f.missing.size()},
                               {"unreadable", f.unreadable.size()}};
    }
    // With no backups the key is still present, as an empty array. The entries also hold each
    // backup's message, which the summary's text leaves out.
    if (news.kind == AlertNews::Kind::summary) {
        Json backups = Json::array();
        for (const auto& b : news.backups)
            backups.push_back({{"name", utf8_lossy(b.name)},
                               {"status", to_text(b.status)},
                               {"message", utf8_lossy(b.message)},
                               {"last_check_at", text_or_null(b.last_check_at)},
                               {"coverage", utf8_lossy(b.coverage)}});
        body["backups"] = std::move(backups);
    }
    return body;
}

HttpDispatch json_post(std::string url, const Json& body) {
    // The method is not named, so it keeps HttpDispatch's default, POST.
    return HttpDispatch{
        .url = std::move(url), .body = dump_compact(body), .content_type = "application/json"};
}

// ---- mail ----

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final size: four characters for every three bytes begun.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // Packs up to three bytes into 24 bits, with zeros for the missing ones. The cast to
        // unsigned char matters: a negative char would spread its sign over the whole group.
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and '=' the others. For the single byte "A", 0x41, the
        // group is 0x410000, its first two sextets are both 16, and the result is "QQ==".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// An encoded-word, "=?UTF-8?B?…?=", holds at most this many bytes of text: with its 12
// characters of frame it is 64 long, so even the first line, "Subject: " and one word, stays
// within the 76 characters RFC 2047 allows a line that holds one.
constexpr std::size_t kEncodedWordBytes = 39;

// RFC 2047: the text in encoded-words, each ending between two characters, the words on
// lines of their own joined by CRLF and a space.
std::string encoded_words(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), kEncodedWordBytes);
        // text[n] is the first byte left out; while it continues a character, the cut moves back.
        // Twenty Cyrillic letters take 40 bytes, so a cut at 39 moves to 38 and the word holds 19.
        // In valid UTF-8 this is at most three steps, so each pass takes something and the loop
        // ends.
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        // A reader drops the white space between two neighbouring encoded-words, so folding here
        // adds no space to the subject.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(text.substr(0, n)) + "?=";
        text.remove_prefix(n);
    }
    return out;
}

// RFC 5322's date, in UTC: "Mon, 14 Dec 2026 09:30:00 +0000".
std::string mail_date(Instant t) {
    // The days start with Thursday because 1 January 1970 was one. Both tables are spelled out
    // since the mail format wants English names, whatever the system's locale.
    static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                              "Mon", "Tue", "Wed"};
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t days = t.seconds / 86400;
    // Division rounds towards zero, so a time before 1970 needs one day less: second -1 gives 0,
    // then day -1, whose weekday index is 6, a Wednesday.
    if (t.seconds % 86400 < 0) --days;
    // 14 December 2026 is day 20801, which leaves 4 when divided by 7: "Mon". Adding 7 keeps the
    // index from being negative.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
    // "2026-12-14T09:30:00…"
    const std::string stamp = format_rfc3339(Instant{t.seconds, 0});
    const std::size_t month = static_cast<std::size_t>(std::stoi(stamp.substr(5, 2))) - 1;
    return std::string(kDays[weekday]) + ", " + stamp.substr(8, 2) + " " +
           std::string(kMonths[month]) + " " + stamp.substr(0, 4) + " " + stamp.substr(11, 8) +
           " +0000";
}

std::string message_id(Instant sent) {
    std::array<std::byte, 16> random{};
    std::array<std::uint8_t, 16> bytes{};
    if (platform::fill_random(random)) {
        std::ranges::transform(random, bytes.begin(),
                               [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
    } else {
        // Without the system's random source the id is still unique enough for a reader to
        // tell two mails apart: the clock's finest reading.
        const Instant now = now_instant();
        for (std::size_t i = 0; i < 8; ++i) {
            // The low byte comes first. The seconds fill the first eight bytes, and the
            // nanoseconds mixed with the sending time fill the last eight.
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now.seconds) >> 8 * i);
            bytes[8 + i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(now.nanos) ^
                                                      static_cast<std::uint64_t>(sent.seconds)) >>
                                                     8 * i);
        }
    }
    return "<" + to_hex(bytes) + "@talmira>";
}

// "To: a@x, b@y", folded before a recipient that would pass 76 characters.
std::string to_header(const std::vector<std::string>& to) {
    std::string out = "To:";
    std::size_t line = out.size();
    for (std::size_t i = 0; i < to.size(); ++i) {
        const std::string piece = to[i] + (i + 1 < to.size() ? "," : "");
        // The 1 is the space before the piece: 60 characters and a piece of 16 would make 77, so
        // the line is folded. The first recipient is never folded, or "To:" would stand alone on
        // its line.
        if (i > 0 && line + 1 + piece.size() > 76) {
            out += "\r\n";
            line = 0;
        }
        // After a fold this same space is what marks the new line as a continuation of the header.
        out += " " + piece;
        line += 1 + piece.size();
    }
    return out;
}

// Drops every CR and then puts one before each LF, so "a\nb" and "a\r\nb" both become "a\r\nb" and
// no CR is doubled.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        if (c != '\r') out += c;
    }
    return out;
}

MailDispatch mail(const AlertAddress& address, const std::string& title, const std::string& text,
                  std::string_view sent_at) {
    const auto sent = parse_rfc3339(sent_at);
    // A mail needs a Date, so a sending time that does not parse is replaced by the present
    // moment.
    const Instant when = sent ? *sent : now_instant();
    // The order of the headers is free, but the last empty line is not: it ends them, and whatever
    // follows is the body.
    std::string message = "From: " + encoded_words("Тальмира") + " <" + address.from + ">\r\n" +
                          to_header(address.to) + "\r\n" + "Subject: " + encoded_words(title) +
                          "\r\n" + "Date: " + mail_date(when) + "\r\n" +
                          "Message-ID: " + message_id(when) + "\r\n" +
                          // RFC 3834: no vacation reply to a machine's mail.
                          "Auto-Submitted: auto-generated\r\n" + "MIME-Version: 1.0\r\n" +
                          "Content-Type: text/plain; charset=utf-8\r\n" +
                          "Content-Transfer-Encoding: base64\r\n" + "\r\n";
    // Line ends are converted before encoding, because the reader gets back exactly the bytes that
    // were encoded, and mail text uses CRLF.
    const std::string body = base64(with_crlf(text));
    // MIME allows at most 76 characters in a line of base64.
    for (std::size_t i = 0; i < body.size(); i += 76) message += body.substr(i, 76) + "\r\n";
    // Port 0 means none was given: 465 where TLS starts with the connection, 25 for plain smtp.
    const int port = address.port != 0 ? address.port : address.tls ? 465 : 25;
    // require_tls concerns plain smtp alone: an smtps connection is encrypted from its first byte
    // and has nothing to upgrade.
    return MailDispatch{
        .url = std::string(address.tls ? "smtps" : "smtp") + "://" + address.host + ":" +
               std::to_string(port),
        .from = address.from,
        .to = address.to,
        .message = std::move(message),
        .user = address.user,
        .password = address.password,
        .require_tls = !address.tls && !address.password.empty() && !address.clear_text,
    };
}

}  // namespace

std::string_view alert_level_word(AlertLevel level) {
    switch (level) {
        case AlertLevel::problems:
            return "problems";
        case AlertLevel::warnings:
            return "warnings";
        case AlertLevel::all:
            break;
    }
    return "all";
}

std::optional<AlertLevel> alert_level_from_word(std::string_view word) {
    // Compares with alert_level_word itself, so the words are spelled in one place; a new level
    // must be added to this list, or its word will not be read back. The match is exact, case
    // included.
    for (const auto level : {AlertLevel::problems, AlertLevel::warnings, AlertLevel::all})
        if (alert_level_word(level) == word) return level;
    return std::nullopt;
}

std::string_view alert_level_label(AlertLevel level) {
    switch (level) {
        case AlertLevel::problems:
            return "Только проблемы";
        case AlertLevel::warnings:
            return "Проблемы и предупреждения";
        case AlertLevel::all:
            break;
    }
    return "Каждая проверка";
}

bool alert_wanted(AlertLevel level, CheckStatus status) {
    // pending is refused at every level, even all, because no check has ended.
    switch (status) {
        case CheckStatus::error:
            return true;
        case CheckStatus::warning:
            return level != AlertLevel::problems;
        case CheckStatus::ok:
            return level == AlertLevel::all;
        case CheckStatus::pending:
            break;
    }
    return false;
}

std::string alert_title(const AlertNews& news) {
    switch (news.kind) {
        case AlertNews::Kind::test:
            return "Тальмира: проверочное сообщение " + from_machine(news.machine);
        case AlertNews::Kind::summary:
            return "Тальмира: сводка за неделю " + from_machine(news.machine);
        case AlertNews::Kind::finding:
            break;
    }
    // Without a finding there is no backup to name, so the title speaks only of the machine.
    if (!news.finding) return "Тальмира: итог проверки " + on_machine(news.machine);
    const std::string name = "«" + shown(news.finding->backup_name) + "»";
    const std::string where = " " + on_machine(news.machine);
    switch (news.finding->status) {
        case CheckStatus::error:
            return "Тальмира: проблема с бэкапом " + name + where;
        case CheckStatus::warning:
            return "Тальмира: стоит проверить бэкап " + name + where;
        case CheckStatus::ok:
            return "Тальмира: бэкап " + name + " в порядке" + where;
        case CheckStatus::pending:
            break;
    }
    return "Тальмира: итог проверки бэкапа " + name + where;
}

std::string alert_text(const AlertNews& news) {
    switch (news.kind) {
        case AlertNews::Kind::test:
            return test_text(news);
        case AlertNews::Kind::summary:
            return summary_text(news);
        case AlertNews::Kind::finding:
            break;
    }
    // Matches the title for the same case: with nothing to report, only the next step is left.
    if (!news.finding) return "Откройте Тальмиру " + on_machine(news.machine);
    return finding_text(news, *news.finding);
}

AlertDispatch alert_dispatch(const AlertAddress& address, const AlertNews& news) {
    const std::string title = alert_title(news);
    const std::string text = alert_text(news);
    const Tone tone = tone_of(news);
    switch (address.service) {
        case AlertService::mail:
            return mail(address, title, text, news.sent_at);
        case AlertService::ntfy: {
            std::string message = text;
            // The limit is in bytes and the mark takes three of them, so a longer message is cut
            // to 4093 bytes at most before "…" is added.
            if (message.size() > kNtfyMessageBytes)
                message = utf8_cut(message, kNtfyMessageBytes - std::string_view("…").size()) + "…";
            // Publishing as JSON goes to the server's root with the topic in the body, so
            // address.path is a topic here and not a part of the URL.
            HttpDispatch request = json_post(http_base(address.tls, address) + "/",
                                             Json{{"topic", address.path},
                                                  {"title", title},
                                                  {"message", message},
                                                  {"priority", ntfy_priority(tone)},
                                                  {"tags", Json::array({ntfy_tag(tone)})}});
            // A token travels in a header of its own; the user and password are passed on either
            // way, and an empty user means no basic authentication.
            if (!address.token.empty())
                request.headers.emplace_back("Authorization", "Bearer " + address.token);
            request.user = address.user;
            request.password = address.password;
            return request;
        }
        case AlertService::gotify: {
            // address.path comes before "/message", so a server that lives under a path of its own
            // is reached too.
            HttpDispatch request = json_post(
                http_base(address.tls, address) + address.path + "/message",
                Json{{"title", title}, {"message", text}, {"priority", gotify_priority(tone)}});
            request.headers.emplace_back("X-Gotify-Key", address.token);
            return request;
        }
        case AlertService::telegram:
            // No parse_mode: the text is shown as it is, whatever marks a name holds.
            return json_post("https://api.telegram.org/bot" + address.token + "/sendMessage",
                             Json{{"chat_id", address.target},
                                  {"text", cut_chars(title + "\n\n" + text, kTelegramLimit)},
                                  {"disable_web_page_preview", true}});
        case AlertService::discord:
            // Escaping comes before the cut because the added backslashes count towards the limit.
            // The "**" are put around the escaped title, so they are the only marks left to work
            // as bold.
            return json_post(
                "https://discord.com/api/webhooks/" + address.target + "/" + address.token,
                Json{{"content",
                      cut_chars("**" + discord_escaped(title) + "**\n" + discord_escaped(text),
                                kDiscordLimit)},
                     {"allowed_mentions", {{"parse", Json::array()}}}});
        case AlertService::json:
            break;
    }
    // The tone is not sent here: for a finding the body carries the status itself, and the
    // receiver decides how loud to be.
    HttpDispatch request =
        json_post(http_base(address.tls, address) + address.path, json_body(news, title, text));
    request.user = address.user;
    request.password = address.password;
    return request;
}

}  // namespace talmira
