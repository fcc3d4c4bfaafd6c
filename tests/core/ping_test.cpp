// Ping addresses: what is taken as one, and the requests each kind of monitor gets.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "core/ping.h"

namespace talmira {
namespace {

constexpr std::string_view kToken = "5f0c8e2a-token";

TEST(PingUrl, IsTakenTrimmedOrRefusedInOneLineThatNeverRepeatsIt) {
    struct Case {
        std::string text;
        std::string stored;  // empty with `refusal`
        std::string refusal;
    };
    const std::string long_url = "https://hc.example/" + std::string(2000, 'a');
    const Case cases[] = {
        {"", "", ""},
        {"  \t ", "", ""},
        {"  https://hc-ping.com/5f0c8e2a-token  ", "https://hc-ping.com/5f0c8e2a-token", ""},
        {"HTTPS://hc-ping.com/5f0c8e2a-token", "https://hc-ping.com/5f0c8e2a-token", ""},
        {"http://10.0.0.2:8000/ping/5f0c8e2a-token?create=1#top",
         "http://10.0.0.2:8000/ping/5f0c8e2a-token?create=1", ""},
        {"https://user:5f0c8e2a-token@kuma.example/api/push/x",
         "https://user:5f0c8e2a-token@kuma.example/api/push/x", ""},
        {"https://[::1]:3001/api/push/5f0c8e2a-token", "https://[::1]:3001/api/push/5f0c8e2a-token",
         ""},
        {"ftp://hc.example/5f0c8e2a-token", "",
         "Адрес для отметок должен начинаться с http:// или https://"},
        {"hc-ping.com/5f0c8e2a-token", "",
         "Адрес для отметок должен начинаться с http:// или https://"},
        {"javascript://5f0c8e2a-token", "",
         "Адрес для отметок должен начинаться с http:// или https://"},
        {"https://", "", "В адресе для отметок нет имени сервера"},
        {"https:///5f0c8e2a-token", "", "В адресе для отметок нет имени сервера"},
        {"https://5f0c8e2a-token@/x", "", "В адресе для отметок нет имени сервера"},
        {"https://hc.example/5f0c8e2a token", "", "Адрес для отметок не должен содержать пробелов"},
        {"https://hc.example/5f0c8e2a-token\n", "",
         "Адрес для отметок не должен содержать пробелов"},
        {"https://hc.example/\x7f"
         "5f0c8e2a-token",
         "", "Адрес для отметок не должен содержать пробелов"},
        {"https://hc.example/\xff"
         "5f0c8e2a-token",
         "", "Адрес для отметок не разобран: в нём неверные байты"},
        {long_url, "", "Адрес для отметок слишком длинный — больше 2000 символов"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quote_input(c.text));
        auto parsed = parse_ping_url(c.text);
        if (c.refusal.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, c.stored);
        } else {
            ASSERT_FALSE(parsed) << *parsed;
            EXPECT_EQ(parsed.error(), c.refusal);
            EXPECT_EQ(parsed.error().find(kToken), std::string::npos);
        }
    }
}

// The host as the card shows it: with the port that tells two monitors on one machine apart.
TEST(PingUrl, HostIsAllAnErrorTextMayName) {
    EXPECT_EQ(ping_host("https://hc-ping.com/5f0c8e2a-token"), "hc-ping.com");
    EXPECT_EQ(ping_host("https://user:5f0c8e2a-token@kuma.example:3001/api/push/x?a=b"),
              "kuma.example:3001");
    EXPECT_EQ(ping_host("http://[::1]:8000/x"), "[::1]:8000");
    EXPECT_EQ(ping_host("http://10.0.0.2?x=5f0c8e2a-token"), "10.0.0.2");
}

TEST(PingRequest, EachMonitorGetsItsOwnFormOfStartOkAndFail) {
    struct Case {
        std::string url;
        PingKind kind;
        std::optional<std::string> method;  // none: no request at all
        std::string sent_to;
        std::string body;
    };
    const std::string hc = "https://hc-ping.com/5f0c8e2a-token";
    const std::string kuma = "http://kuma.lan:3001/api/push/Ab12";
    const Case cases[] = {
        {hc, PingKind::start, "POST", hc + "/start", ""},
        {hc, PingKind::ok, "POST", hc, "report"},
        {hc, PingKind::fail, "POST", hc + "/fail", "report"},
        // A pasted address with its slash, and a slug address with its query.
        {hc + "/", PingKind::fail, "POST", hc + "/fail", "report"},
        {"https://hc-ping.com/key/backup-nas?create=1", PingKind::start, "POST",
         "https://hc-ping.com/key/backup-nas/start?create=1", ""},
        {"https://hc-ping.com/key/backup-nas/?create=1", PingKind::ok, "POST",
         "https://hc-ping.com/key/backup-nas?create=1", "report"},
        // Uptime Kuma has no start; its push takes the verdict and the message in the query,
        // in place of those of the address Kuma shows (…?status=up&msg=OK&ping=).
        {kuma, PingKind::start, std::nullopt, "", ""},
        {kuma, PingKind::ok, "GET", kuma + "?status=up&msg=%D0%92%D1%81%D1%91%20ok%2C%201%2F2", ""},
        {kuma + "?status=up&msg=OK&ping=", PingKind::fail, "GET",
         kuma + "?status=down&msg=%D0%92%D1%81%D1%91%20ok%2C%201%2F2", ""},
        {kuma + "?token=x&msg=OK", PingKind::ok, "GET",
         kuma + "?token=x&status=up&msg=%D0%92%D1%81%D1%91%20ok%2C%201%2F2", ""},
        {"", PingKind::ok, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(static_cast<int>(c.kind)));
        const auto request = ping_request(c.url, c.kind, "Всё ok, 1/2", "report");
        ASSERT_EQ(request.has_value(), c.method.has_value());
        if (!request) continue;
        EXPECT_EQ(request->method, *c.method);
        EXPECT_EQ(request->url, c.sent_to);
        EXPECT_EQ(request->body, c.body);
        EXPECT_EQ(request->kind, c.kind);
    }
}

TEST(PingRequest, KumaMessageIsCutBetweenCharacters) {
    std::string long_cyrillic;
    for (int i = 0; i < 700; ++i) long_cyrillic += "ж";
    const auto request = ping_request("https://k/api/push/t", PingKind::fail, long_cyrillic);
    ASSERT_TRUE(request);
    // 500 whole letters of two bytes, each as two escapes.
    EXPECT_EQ(request->url.size(),
              std::string("https://k/api/push/t?status=down&msg=").size() + 500 * 6);
}

CheckOutcome outcome_with(std::size_t changed, std::size_t missing, std::size_t unreadable,
                          const std::string& stem = "папка/файл-") {
    CheckOutcome o;
    o.run.status = CheckStatus::error;
    o.run.message = "Найдено 3 изменённых файла";
    for (std::size_t i = 0; i < changed; ++i) o.changed_files.push_back(stem + std::to_string(i));
    for (std::size_t i = 0; i < missing; ++i)
        o.missing_files.push_back("gone/" + std::to_string(i));
    for (std::size_t i = 0; i < unreadable; ++i)
        o.unreadable_files.push_back("locked/" + std::to_string(i));
    return o;
}

TEST(PingReport, NamesTheFirstFilesOfEachKindInPathOrder) {
    CheckOutcome o = outcome_with(0, 0, 0);
    o.changed_files = {"b.jpg", "a.jpg"};
    o.missing_files = {"z/old.doc"};
    o.unreadable_files = {"locked.pst"};
    EXPECT_EQ(ping_report(o),
              "Найдено 3 изменённых файла\n\n"
              "Изменились без изменения даты:\na.jpg\nb.jpg\n\n"
              "Пропали:\nz/old.doc\n\n"
              "Не удалось прочитать:\nlocked.pst");
    EXPECT_EQ(ping_report(outcome_with(0, 0, 0)), "Найдено 3 изменённых файла");
}

TEST(PingReport, ThousandsOfNamesStayUnderTheCapAsWholeLinesOfValidText) {
    // Cyrillic names of two bytes a letter: a cut in the middle of one would be invalid text.
    const CheckOutcome o = outcome_with(3000, 2000, 10, "фотографии/отпуск/снимок-");
    const std::string report = ping_report(o);
    EXPECT_LE(report.size(), kPingBodyLimit);
    EXPECT_GT(report.size(), kPingBodyLimit - 200);
    EXPECT_TRUE(is_valid_utf8(report));
    EXPECT_NE(report.find("\n…и ещё "), std::string::npos);
    // Every line is a heading, the message, a count or a whole name.
    std::size_t start = 0;
    std::size_t names = 0;
    while (start < report.size()) {
        const auto end = std::min(report.find('\n', start), report.size());
        const std::string line = report.substr(start, end - start);
        if (line.starts_with("фотографии/отпуск/снимок-")) {
            ++names;
            EXPECT_NE(line.find_last_of("0123456789"), std::string::npos);
        }
        start = end + 1;
    }
    std::string counted = report.substr(report.rfind("и ещё ") + std::string("и ещё ").size());
    // Counts come in groups of digits.
    for (auto at = counted.find("\u00a0"); at != counted.npos; at = counted.find("\u00a0"))
        counted.erase(at, std::string("\u00a0").size());
    const auto rest = std::stoul(counted);
    EXPECT_EQ(names + rest, 3000u);
    // A request's body is the report as it is.
    EXPECT_EQ(ping_request("https://h/x", PingKind::fail, o.run.message, report)->body, report);
}

TEST(PingKind, OnlyARecordedOkIsOk) {
    CheckOutcome o;
    EXPECT_EQ(ping_kind(o), PingKind::ok);
    for (const auto status : {CheckStatus::warning, CheckStatus::error, CheckStatus::pending}) {
        o.run.status = status;
        EXPECT_EQ(ping_kind(o), PingKind::fail);
    }
    o.run.status = CheckStatus::ok;
    o.failure = "disk I/O error";
    EXPECT_EQ(ping_kind(o), PingKind::fail);
    o.failure.reset();
    o.unrecorded = true;
    EXPECT_EQ(ping_kind(o), PingKind::fail);
}

}  // namespace
}  // namespace talmira
