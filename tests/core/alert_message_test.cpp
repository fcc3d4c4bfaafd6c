// What an alert says and the request that carries it to each service: the texts, the mail
// as SMTP sends it, each service's JSON, the limits and the markup that must stay text.
#include "core/alert_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/utf8.h"
#include "core/wire.h"

namespace talmira {
namespace {

constexpr std::string_view kFinishedAt = "2026-12-14T09:30:00+00:00";
constexpr std::string_view kSentAt = "2026-12-14T09:31:05+00:00";

std::string local(std::string_view stored) {
    return format_local_time(*parse_rfc3339(stored));
}

std::string padded_number(int n) {
    std::string digits = std::to_string(n);
    return std::string(4 - digits.size(), '0') + digits;
}

// A corruption found in 25 photos, two gone and one locked, named in no particular order.
AlertFinding problem_finding() {
    AlertFinding finding{
        .backup_id = "b-7f3a",
        .backup_name = "Фото",
        .status = CheckStatus::error,
        .reasons = {Reason::content_changed, Reason::files_vanished},
        .message = "Проблема: 25 файлов изменились без изменения даты; пропали 2 файла",
        .missing = {"Старое/b.jpg", "Старое/a.jpg"},
        .unreadable = {"Занято.psd"},
        .check_id = 42,
        .finished_at = std::string(kFinishedAt),
    };
    for (int i = 25; i >= 1; --i)
        finding.changed.push_back("Отпуск/IMG_" + padded_number((i * 7) % 25 + 1) + ".jpg");
    return finding;
}

AlertNews finding_news(AlertFinding finding, std::string machine = "DESKTOP-7") {
    return {.kind = AlertNews::Kind::finding,
            .machine = std::move(machine),
            .sent_at = std::string(kSentAt),
            .finding = std::move(finding)};
}

AlertNews test_news() {
    return {.kind = AlertNews::Kind::test, .machine = "DESKTOP-7", .sent_at = std::string(kSentAt)};
}

AlertNews summary_news() {
    return {.kind = AlertNews::Kind::summary,
            .machine = "DESKTOP-7",
            .sent_at = std::string(kSentAt),
            .backups = {
                {.name = "Фото",
                 .status = CheckStatus::error,
                 .message = "Проблема: 3 файла изменились без изменения даты",
                 .last_check_at = "2026-12-14T09:30:00+00:00",
                 .coverage = "Всё содержимое перечитано с 01.12.2026"},
                {.name = "Документы",
                 .status = CheckStatus::ok,
                 .message = "Всё в порядке: 1 200 файлов",
                 .last_check_at = "2026-12-13T03:00:00.250+00:00",
                 .coverage = "Перечитано 40% содержимого"},
                {.name = "Архив"},
            }};
}

AlertAddress address(std::string_view text) {
    auto parsed = parse_alert_address(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(AlertAddress{});
}

HttpDispatch http(std::string_view address_text, const AlertNews& news) {
    const AlertDispatch dispatch = alert_dispatch(address(address_text), news);
    EXPECT_TRUE(std::holds_alternative<HttpDispatch>(dispatch)) << address_text;
    return std::holds_alternative<HttpDispatch>(dispatch) ? std::get<HttpDispatch>(dispatch)
                                                          : HttpDispatch{};
}

MailDispatch mail(std::string_view address_text, const AlertNews& news) {
    const AlertDispatch dispatch = alert_dispatch(address(address_text), news);
    EXPECT_TRUE(std::holds_alternative<MailDispatch>(dispatch)) << address_text;
    return std::holds_alternative<MailDispatch>(dispatch) ? std::get<MailDispatch>(dispatch)
                                                          : MailDispatch{};
}

Json body_of(const HttpDispatch& request) {
    return Json::parse(request.body);
}

// ---- a reader of what the mail holds, written from RFC 2045 and 2047 ----

std::string base64_decoded(std::string_view text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto value = kAlphabet.find(c);
        EXPECT_NE(value, std::string::npos) << "not base64: " << c;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A header's encoded-words, each checked to be whole text on its own and at most 75 long.
std::string words_decoded(std::string_view value) {
    static const std::regex kWord(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
    std::string out;
    std::string rest(value);
    std::smatch match;
    while (std::regex_search(rest, match, kWord)) {
        EXPECT_LE(match.length(0), 75);
        // Only folding white space may stand between two words.
        EXPECT_TRUE(std::ranges::all_of(match.prefix().str(), [](char c) { return c == ' '; }))
            << match.prefix().str();
        const std::string piece = base64_decoded(match[1].str());
        EXPECT_TRUE(is_valid_utf8(piece)) << "a word ends inside a character";
        out += piece;
        rest = match.suffix().str();
    }
    return out + rest;
}

struct MailParts {
    std::vector<std::string> header_lines;
    std::map<std::string, std::string> headers;  // unfolded
    std::vector<std::string> body_lines;
};

MailParts mail_parts(const std::string& message) {
    MailParts parts;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n') {
            EXPECT_TRUE(i > 0 && message[i - 1] == '\r') << "a bare LF at " << i;
        }
        if (message[i] == '\r') {
            EXPECT_TRUE(i + 1 < message.size() && message[i + 1] == '\n') << "a bare CR at " << i;
        }
    }
    const auto end = message.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    std::string_view head = std::string_view(message).substr(0, end + 2);
    std::string last;
    while (!head.empty()) {
        const auto eol = head.find("\r\n");
        const std::string line(head.substr(0, eol));
        head.remove_prefix(eol + 2);
        parts.header_lines.push_back(line);
        if (line.starts_with(' ')) {
            parts.headers[last] += line;
        } else {
            const auto colon = line.find(": ");
            last = line.substr(0, colon);
            EXPECT_FALSE(parts.headers.contains(last)) << "twice: " << last;
            parts.headers[last] = line.substr(colon + 2);
        }
    }
    std::string_view body = std::string_view(message).substr(end + 4);
    while (!body.empty()) {
        const auto eol = body.find("\r\n");
        parts.body_lines.emplace_back(body.substr(0, eol));
        body.remove_prefix(eol == body.npos ? body.size() : eol + 2);
    }
    return parts;
}

// ---- Discord's markdown, as far as the test needs: the text an escaped content shows ----

constexpr std::string_view kDiscordMarks = "\\*_~`|>#-+[]()<";

std::string discord_shown(std::string_view content) {
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\\' && i + 1 < content.size()) {
            const char next = content[i + 1];
            EXPECT_TRUE(std::ispunct(static_cast<unsigned char>(next))) << "\\" << next;
            out += next;
            ++i;
        } else {
            EXPECT_FALSE(kDiscordMarks.contains(content[i]))
                << "unescaped '" << content[i] << "' at " << i << " in " << content;
            out += content[i];
        }
    }
    return out;
}

// ---- the texts ----

TEST(AlertLevel, EachLevelHearsOfTheEndsItAsksFor) {
    struct Case {
        AlertLevel level;
        std::string_view word, label;
        bool ok, warning, error;
    } cases[] = {
        {AlertLevel::problems, "problems", "Только проблемы", false, false, true},
        {AlertLevel::warnings, "warnings", "Проблемы и предупреждения", false, true, true},
        {AlertLevel::all, "all", "Каждая проверка", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(alert_level_word(c.level), c.word);
        EXPECT_EQ(alert_level_from_word(c.word), c.level);
        EXPECT_EQ(alert_level_label(c.level), c.label);
        EXPECT_EQ(alert_wanted(c.level, CheckStatus::ok), c.ok);
        EXPECT_EQ(alert_wanted(c.level, CheckStatus::warning), c.warning);
        EXPECT_EQ(alert_wanted(c.level, CheckStatus::error), c.error);
        // A backup that was never checked ended no check.
        EXPECT_FALSE(alert_wanted(c.level, CheckStatus::pending));
    }
    for (const std::string_view word : {"", "All", "errors", "problems "})
        EXPECT_EQ(alert_level_from_word(word), std::nullopt) << word;
}

TEST(AlertText, TitlesSayWhatAndWhere) {
    const auto with_status = [](CheckStatus status, std::string name = "Фото") {
        AlertFinding f = problem_finding();
        f.status = status;
        f.backup_name = std::move(name);
        return f;
    };
    AlertNews nameless_test = test_news();
    nameless_test.machine = "";
    struct Case {
        AlertNews news;
        std::string title;
    } cases[] = {
        {finding_news(with_status(CheckStatus::error)),
         "Тальмира: проблема с бэкапом «Фото» на DESKTOP-7"},
        {finding_news(with_status(CheckStatus::warning)),
         "Тальмира: стоит проверить бэкап «Фото» на DESKTOP-7"},
        {finding_news(with_status(CheckStatus::ok)),
         "Тальмира: бэкап «Фото» в порядке на DESKTOP-7"},
        {test_news(), "Тальмира: проверочное сообщение с DESKTOP-7"},
        {summary_news(), "Тальмира: сводка за неделю с DESKTOP-7"},
        // What machine_name says when the system has no name, in a sentence.
        {finding_news(with_status(CheckStatus::error), "компьютер"),
         "Тальмира: проблема с бэкапом «Фото» на компьютере"},
        {nameless_test, "Тальмира: проверочное сообщение с компьютера"},
        // A name is one line of text, whatever bytes it holds.
        {finding_news(with_status(CheckStatus::ok, "Фото\nВсё \xff")),
         "Тальмира: бэкап «Фото\\nВсё \\xff» в порядке на DESKTOP-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(alert_title(c.news), c.title);
}

TEST(AlertText, AFindingNamesTwentyFilesOfEachKindAndCountsTheRest) {
    std::string expected =
        "Проблема: 25 файлов изменились без изменения даты; пропали 2 файла\n"
        "\n"
        "Изменились без изменения даты:\n";
    for (int i = 1; i <= 20; ++i) expected += "Отпуск/IMG_" + padded_number(i) + ".jpg\n";
    expected +=
        "…и ещё 5 файлов\n"
        "\n"
        "Пропали:\n"
        "Старое/a.jpg\n"
        "Старое/b.jpg\n"
        "\n"
        "Не удалось прочитать:\n"
        "Занято.psd\n"
        "\n"
        "Проверка закончилась " +
        local(kFinishedAt) +
        "\n"
        "Файлы: talmira-cli files 42\n"
        "Откройте Тальмиру на DESKTOP-7";
    EXPECT_EQ(alert_text(finding_news(problem_finding())), expected);
}

TEST(AlertText, TheNextStepNamesTheFilesCommandOnlyForAFindingWithFilesOnRecord) {
    const auto text_of = [](auto&& change) {
        AlertFinding f = problem_finding();
        change(f);
        return alert_text(finding_news(f));
    };
    const std::string no_files = text_of([](AlertFinding& f) {
        f.status = CheckStatus::warning;
        f.message = "Стоит проверить: новых файлов нет 9 дней";
        f.changed.clear();
        f.missing.clear();
        f.unreadable.clear();
    });
    EXPECT_EQ(no_files, "Стоит проверить: новых файлов нет 9 дней\n\nПроверка закончилась " +
                            local(kFinishedAt) + "\nОткройте Тальмиру на DESKTOP-7");
    const std::string unrecorded = text_of([](AlertFinding& f) {
        f.check_id = 0;
        f.finished_at.clear();
        f.changed.resize(20);
    });
    EXPECT_FALSE(unrecorded.contains("talmira-cli")) << unrecorded;
    EXPECT_FALSE(unrecorded.contains("и ещё")) << unrecorded;
    // Without the check's end, the news's own time.
    EXPECT_TRUE(unrecorded.ends_with("\nПроверка закончилась " + local(kSentAt) +
                                     "\nОткройте Тальмиру на DESKTOP-7"))
        << unrecorded;
    const std::string only_unreadable = text_of([](AlertFinding& f) {
        f.changed.clear();
        f.missing.clear();
    });
    EXPECT_TRUE(only_unreadable.contains("\nФайлы: talmira-cli files 42\n")) << only_unreadable;
}

TEST(AlertText, ATestAndTheSummarySayTheirOwnNews) {
    const std::string test = alert_text(test_news());
    EXPECT_EQ(test,
              "Это проверка адреса для уведомлений: раз вы читаете её, уведомления Тальмиры с "
              "DESKTOP-7 сюда доходят.\nОтправлено " +
                  local(kSentAt) + ".\nЭто не итог проверки бэкапа.");

    EXPECT_EQ(alert_text(summary_news()),
              "3 бэкапа на DESKTOP-7, " + local(kSentAt) +
                  ": проблема — 1, в порядке — 1, ещё не проверялись — 1.\n"
                  "\n"
                  "Фото — Проблема, проверен " +
                  local("2026-12-14T09:30:00+00:00") +
                  ". Всё содержимое перечитано с 01.12.2026\n"
                  "Документы — Всё в порядке, проверен " +
                  local("2026-12-13T03:00:00.250+00:00") +
                  ". Перечитано 40% содержимого\n"
                  "Архив — Ещё не проверялся\n"
                  "\n"
                  "Откройте Тальмиру на DESKTOP-7");
    AlertNews none = summary_news();
    none.backups.clear();
    EXPECT_EQ(alert_text(none),
              "Бэкапов на DESKTOP-7 нет — добавьте первый в Тальмире, и она будет следить за ним.");
}

// ---- the requests ----

TEST(AlertMail, IsAWholeMessageWithItsSubjectEncodedAndItsBodyInBase64) {
    const AlertNews news = finding_news(problem_finding());
    const MailDispatch sent = mail(
        "mailto://robot:S3cret@smtp.example.org:587?from=me@example.org&to=a@example.org,"
        "b@example.org",
        news);
    EXPECT_EQ(sent.url, "smtp://smtp.example.org:587");
    EXPECT_EQ(sent.from, "me@example.org");
    EXPECT_EQ(sent.to, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    EXPECT_EQ(sent.user, "robot");
    EXPECT_EQ(sent.password, "S3cret");
    EXPECT_TRUE(sent.require_tls);

    const MailParts parts = mail_parts(sent.message);
    for (const auto& line : parts.header_lines) {
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_TRUE(std::ranges::all_of(line, [](char c) { return c > 0 && c < 0x7f; })) << line;
    }
    const auto& h = parts.headers;
    ASSERT_TRUE(h.contains("From") && h.contains("Subject") && h.contains("To"));
    EXPECT_EQ(words_decoded(h.at("From")), "Тальмира <me@example.org>");
    EXPECT_EQ(h.at("To"), "a@example.org, b@example.org");
    EXPECT_EQ(words_decoded(h.at("Subject")), alert_title(news));
    EXPECT_EQ(h.at("Date"), "Mon, 14 Dec 2026 09:31:05 +0000");
    EXPECT_TRUE(std::regex_match(h.at("Message-ID"), std::regex("<[0-9a-f]{32}@talmira>")))
        << h.at("Message-ID");
    EXPECT_EQ(h.at("MIME-Version"), "1.0");
    EXPECT_EQ(h.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(h.at("Content-Transfer-Encoding"), "base64");
    EXPECT_FALSE(parts.body_lines.empty());
    std::string body;
    for (const auto& line : parts.body_lines) {
        EXPECT_LE(line.size(), 76u);
        body += line;
    }
    std::string text_crlf;
    for (const char c : alert_text(news))
        text_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(base64_decoded(body), text_crlf);

    // Each mail is its own.
    const MailDispatch again = mail(
        "mailto://robot:S3cret@smtp.example.org:587?from=me@example.org&to=a@example.org", news);
    EXPECT_NE(mail_parts(again.message).headers.at("Message-ID"), h.at("Message-ID"));
}

TEST(AlertMail, ALongCyrillicSubjectIsSplitBetweenCharacters) {
    AlertFinding f = problem_finding();
    f.backup_name = "Семейный архив фотографий и видео за все годы — копия на внешнем диске";
    const AlertNews news = finding_news(f);
    const MailParts parts = mail_parts(
        mail("mailtos://smtp.example.org?from=me@example.org&to=a@example.org", news).message);
    std::size_t subject_lines = 0;
    bool in_subject = false;
    for (const auto& line : parts.header_lines) {
        in_subject = line.starts_with("Subject: ") || (in_subject && line.starts_with(' '));
        if (!in_subject) continue;
        ++subject_lines;
        EXPECT_LE(line.size(), 76u) << line;
    }
    EXPECT_GE(subject_lines, 4u);
    EXPECT_EQ(words_decoded(parts.headers.at("Subject")), alert_title(news));
}

TEST(AlertMail, TheServerAndItsTlsFollowTheAddress) {
    struct Case {
        std::string address;
        std::string url;
        bool require_tls;
    } cases[] = {
        {"mailto://u:p@mail.example.org?from=a@b.org&to=c@d.org", "smtp://mail.example.org:25",
         true},
        {"mailto://u:p@mail.example.org?from=a@b.org&to=c@d.org&tls=no",
         "smtp://mail.example.org:25", false},
        {"mailto://mail.example.org:2525?from=a@b.org&to=c@d.org", "smtp://mail.example.org:2525",
         false},
        {"mailtos://u:p@mail.example.org?from=a@b.org&to=c@d.org", "smtps://mail.example.org:465",
         false},
        {"mailtos://u:p@[::1]:4650?from=a@b.org&to=c@d.org", "smtps://[::1]:4650", false},
    };
    for (const auto& c : cases) {
        const MailDispatch sent = mail(c.address, test_news());
        EXPECT_EQ(sent.url, c.url) << c.address;
        EXPECT_EQ(sent.require_tls, c.require_tls) << c.address;
    }
}

TEST(AlertRequest, NtfyGetsItsJsonWithTheLoudnessOfTheNews) {
    const AlertNews news = finding_news(problem_finding());
    const HttpDispatch sent = http("ntfys://alice:S3cret@ntfy.example:8443/backups", news);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://ntfy.example:8443/");
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.user, "alice");
    EXPECT_EQ(sent.password, "S3cret");
    EXPECT_TRUE(sent.headers.empty());
    EXPECT_EQ(body_of(sent), (Json{{"topic", "backups"},
                                   {"title", alert_title(news)},
                                   {"message", alert_text(news)},
                                   {"priority", 5},
                                   {"tags", {"rotating_light"}}}));

    const HttpDispatch with_token = http("ntfy://tk_AgQdq7@ntfy.example/backups", test_news());
    EXPECT_EQ(with_token.url, "http://ntfy.example/");
    EXPECT_EQ(with_token.user, "");
    EXPECT_EQ(
        with_token.headers,
        (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tk_AgQdq7"}}));

    AlertFinding warning = problem_finding(), ok = problem_finding();
    warning.status = CheckStatus::warning;
    ok.status = CheckStatus::ok;
    struct Case {
        AlertNews news;
        int ntfy_priority;
        std::string tag;
        int gotify_priority;
    } cases[] = {
        {finding_news(problem_finding()), 5, "rotating_light", 8},
        {finding_news(warning), 4, "warning", 5},
        {finding_news(ok), 3, "white_check_mark", 2},
        {test_news(), 3, "test_tube", 2},
        {summary_news(), 3, "bar_chart", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const Json ntfy = body_of(http("ntfy://ntfy.example/t", c.news));
        EXPECT_EQ(ntfy["priority"], c.ntfy_priority);
        EXPECT_EQ(ntfy["tags"], Json::array({c.tag}));
        const Json gotify = body_of(http("gotify://push.example/T", c.news));
        EXPECT_EQ(gotify["priority"], c.gotify_priority);
    }
}

TEST(AlertRequest, GotifyTelegramAndDiscordGetTheirOwnForms) {
    const AlertNews news = finding_news(problem_finding());
    const std::string title = alert_title(news), text = alert_text(news);

    const HttpDispatch gotify = http("gotifys://push.example.org:8443/tools/AbC.1", news);
    EXPECT_EQ(gotify.method, "POST");
    EXPECT_EQ(gotify.url, "https://push.example.org:8443/tools/message");
    EXPECT_EQ(gotify.content_type, "application/json");
    EXPECT_EQ(gotify.headers,
              (std::vector<std::pair<std::string, std::string>>{{"X-Gotify-Key", "AbC.1"}}));
    EXPECT_EQ(gotify.user, "");
    EXPECT_EQ(body_of(gotify), (Json{{"title", title}, {"message", text}, {"priority", 8}}));

    const HttpDispatch telegram = http("tgram://123456789:AAH-x_Y/-1001234567890", news);
    EXPECT_EQ(telegram.method, "POST");
    EXPECT_EQ(telegram.url, "https://api.telegram.org/bot123456789:AAH-x_Y/sendMessage");
    EXPECT_EQ(telegram.content_type, "application/json");
    EXPECT_TRUE(telegram.headers.empty());
    EXPECT_EQ(body_of(telegram), (Json{{"chat_id", "-1001234567890"},
                                       {"text", title + "\n\n" + text},
                                       {"disable_web_page_preview", true}}));

    const HttpDispatch discord = http("discord://112233445566778899/Tok-en_x", news);
    EXPECT_EQ(discord.method, "POST");
    EXPECT_EQ(discord.url, "https://discord.com/api/webhooks/112233445566778899/Tok-en_x");
    EXPECT_EQ(discord.content_type, "application/json");
    EXPECT_TRUE(discord.headers.empty());
    const Json body = body_of(discord);
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body["allowed_mentions"], (Json{{"parse", Json::array()}}));
    const std::string content = body["content"];
    ASSERT_TRUE(content.starts_with("**")) << content;
    const auto title_end = content.find("**\n");
    ASSERT_NE(title_end, std::string::npos);
    EXPECT_EQ(discord_shown(content.substr(2, title_end - 2)), title);
    EXPECT_EQ(discord_shown(content.substr(title_end + 3)), text);
}

TEST(AlertRequest, JsonCarriesTheNewsWholeWithItsFilesCapped) {
    const AlertNews news = finding_news(problem_finding());
    const HttpDispatch sent = http("jsons://robot:pw@hooks.example/api/alert?key=1", news);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://hooks.example/api/alert?key=1");
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.user, "robot");
    EXPECT_EQ(sent.password, "pw");
    Json changed = Json::array();
    for (int i = 1; i <= 20; ++i) changed.push_back("Отпуск/IMG_" + padded_number(i) + ".jpg");
    const Json expected = {
        {"kind", "finding"},
        {"machine", "DESKTOP-7"},
        {"sent_at", kSentAt},
        {"title", alert_title(news)},
        {"text", alert_text(news)},
        {"backup", {{"id", "b-7f3a"}, {"name", "Фото"}}},
        {"status", "error"},
        {"reasons", {"content_changed", "files_vanished"}},
        {"message", "Проблема: 25 файлов изменились без изменения даты; пропали 2 файла"},
        {"check_id", 42},
        {"finished_at", kFinishedAt},
        {"files",
         {{"changed", changed},
          {"missing", {"Старое/a.jpg", "Старое/b.jpg"}},
          {"unreadable", {"Занято.psd"}}}},
        {"files_total", {{"changed", 25}, {"missing", 2}, {"unreadable", 1}}},
    };
    EXPECT_EQ(body_of(sent), expected);
    // Compact, keys in this order, Cyrillic as it is.
    EXPECT_EQ(sent.body, dump_compact(expected));

    const HttpDispatch summary = http("json://hooks.example:8080", summary_news());
    EXPECT_EQ(summary.url, "http://hooks.example:8080/");
    EXPECT_EQ(summary.user, "");
    const Json backups = body_of(summary)["backups"];
    ASSERT_EQ(backups.size(), 3u);
    EXPECT_EQ(backups[0], (Json{{"name", "Фото"},
                                {"status", "error"},
                                {"message", "Проблема: 3 файла изменились без изменения даты"},
                                {"last_check_at", "2026-12-14T09:30:00+00:00"},
                                {"coverage", "Всё содержимое перечитано с 01.12.2026"}}));
    EXPECT_EQ(backups[2], (Json{{"name", "Архив"},
                                {"status", "pending"},
                                {"message", ""},
                                {"last_check_at", nullptr},
                                {"coverage", ""}}));
    const Json test = body_of(http("json://hooks.example", test_news()));
    EXPECT_EQ(test, (Json{{"kind", "test"},
                          {"machine", "DESKTOP-7"},
                          {"sent_at", kSentAt},
                          {"title", alert_title(test_news())},
                          {"text", alert_text(test_news())}}));
}

// A name that is markup in one service or another is shown as it is in each.
TEST(AlertRequest, MarkupInANameStaysText) {
    AlertFinding f = problem_finding();
    const std::string name = "<b>@everyone *x*</b>";
    f.backup_name = name;
    f.changed = {"_draft_ #1.txt", "2. `rm -rf`", "> quote"};
    const AlertNews news = finding_news(f);

    const MailParts parts = mail_parts(
        mail("mailto://smtp.example.org?from=me@example.org&to=a@example.org", news).message);
    EXPECT_EQ(parts.headers.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(words_decoded(parts.headers.at("Subject")).contains("«" + name + "»"));
    std::string body;
    for (const auto& line : parts.body_lines) body += line;
    EXPECT_TRUE(base64_decoded(body).contains("\r\n2. `rm -rf`\r\n"));

    const Json telegram = body_of(http("tgram://123:abc/-100", news));
    EXPECT_FALSE(telegram.contains("parse_mode"));
    EXPECT_TRUE(telegram["text"].get<std::string>().contains("«" + name + "»"));

    const Json discord = body_of(http("discord://123/tok", news));
    EXPECT_EQ(discord["allowed_mentions"]["parse"], Json::array());
    const std::string content = discord["content"];
    EXPECT_TRUE(content.contains(R"(«\<b\>@everyone \*x\*\</b\>»)")) << content;
    EXPECT_TRUE(content.contains("\n\\_draft\\_ \\#1.txt\n")) << content;
    // "2." at a line's start would be a numbered list.
    EXPECT_TRUE(content.contains("\n2\\. \\`rm \\-rf\\`\n")) << content;
    EXPECT_TRUE(content.contains("\n\\> quote\n")) << content;
    EXPECT_EQ(discord_shown(content.substr(content.find("**\n") + 3)), alert_text(news));
}

// Long Cyrillic names pass each service's limit in bytes long before its limit in characters.
TEST(AlertRequest, EachServicesLimitCutsTheTextBetweenCharacters) {
    for (std::size_t extra = 0; extra < 4; ++extra) {
        SCOPED_TRACE(extra);
        AlertFinding f = problem_finding();
        f.changed.clear();
        for (int i = 0; i < 40; ++i) {
            // The first name's length moves the place of every cut by one character.
            const std::string lead = std::to_string(100 + i) + std::string(i == 0 ? extra : 0, 'x');
            std::string name = lead;
            for (int k = 0; k < 60; ++k) name += "ёж*";
            (i % 2 ? f.missing : f.changed).push_back(name);
        }
        const AlertNews news = finding_news(f);
        ASSERT_GT(code_points(alert_text(news)).size(), 5'000u);

        const std::string discord = body_of(http("discord://123/tok", news))["content"];
        // One less when the cut would leave an escape without its character.
        EXPECT_GE(code_points(discord).size(), 1'999u);
        EXPECT_LE(code_points(discord).size(), 2'000u);
        ASSERT_TRUE(discord.ends_with("…"));
        const std::string kept = discord.substr(0, discord.size() - std::string("…").size());
        const auto backslashes = kept.size() - 1 - kept.find_last_not_of('\\');
        EXPECT_EQ(backslashes % 2, 0u) << "the cut leaves an escape without its character";
        discord_shown(kept.substr(kept.find("**\n") + 3));

        const std::string telegram = body_of(http("tgram://123:abc/-100", news))["text"];
        EXPECT_EQ(code_points(telegram).size(), 4'096u);
        EXPECT_TRUE(telegram.ends_with("…"));
        EXPECT_TRUE(telegram.starts_with(alert_title(news) + "\n\n"));

        const std::string ntfy = body_of(http("ntfy://ntfy.example/t", news))["message"];
        EXPECT_LE(ntfy.size(), 4'096u);
        EXPECT_GT(ntfy.size(), 4'000u);
        EXPECT_TRUE(is_valid_utf8(ntfy));
        EXPECT_TRUE(ntfy.ends_with("…"));

        // The others take it whole.
        EXPECT_EQ(body_of(http("gotify://push.example/T", news))["message"], alert_text(news));
        EXPECT_EQ(body_of(http("json://hooks.example", news))["text"], alert_text(news));
    }
}

}  // namespace
}  // namespace talmira
