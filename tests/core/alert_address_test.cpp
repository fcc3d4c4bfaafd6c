// The addresses alerts go to: what is taken as one, what each part becomes, and refusals
// that say what to fix without a word of the secrets the address holds.
#include "core/alert_address.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace talmira {
namespace {

AlertAddress mail_address(bool tls, std::string host, int port, std::vector<std::string> to) {
    return {.service = AlertService::mail,
            .tls = tls,
            .host = std::move(host),
            .port = port,
            .from = "me@example.org",
            .to = std::move(to)};
}

TEST(AlertAddress, EachServicesFormIsReadIntoItsParts) {
    struct Case {
        std::string text;
        AlertAddress address;
    };
    const auto with = [](AlertAddress a, auto&& change) {
        change(a);
        return a;
    };
    const Case cases[] = {
        {"mailto://user:p%40ss%3Aw@SMTP.Example.org:587?from=me@example.org"
         "&to=a@example.org,b.c+tag@mail.example.org",
         with(mail_address(false, "smtp.example.org", 587,
                           {"a@example.org", "b.c+tag@mail.example.org"}),
              [](AlertAddress& a) {
                  a.user = "user";
                  a.password = "p@ss:w";
              })},
        // The user may be an address itself, with its "@" typed as it is or encoded.
        {"MailToS://me@example.org:pw@smtp.example.org?to=a%40example.org&from=me%40example.org"
         "&to=c@example.org,&tls=yes",
         with(mail_address(true, "smtp.example.org", 0, {"a@example.org", "c@example.org"}),
              [](AlertAddress& a) {
                  a.user = "me@example.org";
                  a.password = "pw";
              })},
        {"mailto://me%40example.org:pw@10.0.0.5/?from=me@example.org&to=a@example.org&tls=no",
         with(mail_address(false, "10.0.0.5", 0, {"a@example.org"}),
              [](AlertAddress& a) {
                  a.user = "me@example.org";
                  a.password = "pw";
                  a.clear_text = true;
              })},
        {"mailto://localhost?from=root@localhost&to=me@example.org#note",
         with(mail_address(false, "localhost", 0, {"me@example.org"}),
              [](AlertAddress& a) { a.from = "root@localhost"; })},
        {"  ntfys://ntfy.sh/backups_home-1 \t",
         {.service = AlertService::ntfy, .tls = true, .host = "ntfy.sh", .path = "backups_home-1"}},
        {"ntfy://alice:s%20cret@[::1]:8080/alerts/",
         {.service = AlertService::ntfy,
          .host = "[::1]",
          .port = 8080,
          .user = "alice",
          .password = "s cret",
          .path = "alerts"}},
        {"ntfys://tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2@ntfy.example/alerts",
         {.service = AlertService::ntfy,
          .tls = true,
          .host = "ntfy.example",
          .path = "alerts",
          .token = "tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2"}},
        {"ntfy://:tk_x@[FE80::1]/t",
         {.service = AlertService::ntfy, .host = "[fe80::1]", .path = "t", .token = "tk_x"}},
        {"gotifys://push.example.org/AbCdEf.123",
         {.service = AlertService::gotify,
          .tls = true,
          .host = "push.example.org",
          .token = "AbCdEf.123"}},
        {"gotify://push.example.org:8080/tools/gotify/AbCdEf.123/",
         {.service = AlertService::gotify,
          .host = "push.example.org",
          .port = 8080,
          .path = "/tools/gotify",
          .token = "AbCdEf.123"}},
        {"tgram://123456789:AAH-secret_Token/-1001234567890",
         {.service = AlertService::telegram,
          .tls = true,
          .token = "123456789:AAH-secret_Token",
          .target = "-1001234567890"}},
        // The token as the Bot API's own URL writes it, and a channel by its name.
        {"TGRAM://bot123456789%3AAAH-secret_Token/%40my_channel/",
         {.service = AlertService::telegram,
          .tls = true,
          .token = "123456789:AAH-secret_Token",
          .target = "@my_channel"}},
        {"discord://112233445566778899/Tok-en_secret.x",
         {.service = AlertService::discord,
          .tls = true,
          .token = "Tok-en_secret.x",
          .target = "112233445566778899"}},
        {"json://hooks.example:8080",
         {.service = AlertService::json, .host = "hooks.example", .port = 8080, .path = "/"}},
        {"jsons://robot:pw@Hooks.Example/api/alert?key=%41b&x=1#top",
         {.service = AlertService::json,
          .tls = true,
          .host = "hooks.example",
          .user = "robot",
          .password = "pw",
          .path = "/api/alert?key=%41b&x=1"}},
        {"json://hooks.example?x=1",
         {.service = AlertService::json, .host = "hooks.example", .path = "/?x=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_alert_address(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->service, c.address.service);
        EXPECT_EQ(parsed->tls, c.address.tls);
        EXPECT_EQ(parsed->host, c.address.host);
        EXPECT_EQ(parsed->port, c.address.port);
        EXPECT_EQ(parsed->user, c.address.user);
        EXPECT_EQ(parsed->password, c.address.password);
        EXPECT_EQ(parsed->path, c.address.path);
        EXPECT_EQ(parsed->token, c.address.token);
        EXPECT_EQ(parsed->target, c.address.target);
        EXPECT_EQ(parsed->from, c.address.from);
        EXPECT_EQ(parsed->to, c.address.to);
        EXPECT_EQ(parsed->clear_text, c.address.clear_text);
        EXPECT_EQ(*parsed, c.address);
    }
}

TEST(AlertAddress, AFaultIsOneLineThatSaysWhatToFix) {
    constexpr std::string_view kLead = "Адрес для уведомлений: ";
    const std::string mail = "mailto://smtp.example.org?from=me@example.org";
    struct Case {
        std::string text;
        std::string refusal;  // after kLead, unless it begins "Адрес"
    };
    const Case cases[] = {
        {"", "Адрес для уведомлений пуст — впишите его, например ntfys://ntfy.sh/ТЕМА"},
        {" \t", "Адрес для уведомлений пуст — впишите его, например ntfys://ntfy.sh/ТЕМА"},
        {"json://hooks.example/" + std::string(1990, 'a'),
         "Адрес для уведомлений слишком длинный — больше 2000 символов"},
        {"ntfy://ntfy.sh/my topic",
         "Адрес для уведомлений не должен содержать пробелов и переводов строки"},
        {"ntfy://ntfy.sh/topic\r\n",
         "Адрес для уведомлений не должен содержать пробелов и переводов строки"},
        {"ntfy://ntfy.sh/\xff", "Адрес для уведомлений не разобран: в нём неверные байты"},
        {"slack://T000/B000/XXX",
         "неизвестный вид адреса — поддерживаются mailto, mailtos, ntfy, ntfys, gotify, gotifys, "
         "tgram, discord, json, jsons"},
        {"ntfy:ntfy.sh/topic",
         "неизвестный вид адреса — поддерживаются mailto, mailtos, ntfy, ntfys, gotify, gotifys, "
         "tgram, discord, json, jsons"},
        {"https://discord.com/api/webhooks/1/abc",
         "вместо https:// напишите json:// или jsons:// для своего сервера, discord://ID/КЛЮЧ для "
         "вебхука Discord"},
        // mail
        {mail, "у mailto:// нет получателя — добавьте ?to=АДРЕС"},
        {mail + "&to=", "у mailto:// нет получателя — добавьте ?to=АДРЕС"},
        {"mailto://smtp.example.org?to=a@example.org",
         "у mailto:// нет отправителя — добавьте ?from=АДРЕС"},
        {"mailto://?from=me@example.org&to=a@example.org",
         "нет имени сервера — напишите его сразу после «mailto://»"},
        {mail + "&to=a@example.org%0D%0ABcc:b@example.org",
         "в адресе получателя управляющие знаки или неверные байты — уберите их из адреса"},
        {mail + "&to=Name%20%3Ca@example.org%3E",
         "у mailto:// неверный адрес получателя — нужен вид имя@домен, несколько через запятую"},
        {mail + "&to=a@example.org,b@",
         "у mailto:// неверный адрес получателя — нужен вид "
         "имя@домен, несколько через запятую"},
        {mail + "&to=a..b@example.org",
         "у mailto:// неверный адрес получателя — нужен вид "
         "имя@домен, несколько через запятую"},
        {mail + "&to=a@почта.рф",
         "у mailto:// неверный адрес получателя — нужен вид имя@домен, "
         "несколько через запятую"},
        {"mailto://smtp.example.org?from=me&to=a@example.org",
         "у mailto:// неверный адрес отправителя — нужен вид имя@домен"},
        {mail + "&from=you@example.org&to=a@example.org",
         "у mailto:// два отправителя — оставьте один from="},
        {mail + "&to=a@example.org&cc=b@example.org",
         "у mailto:// неизвестный параметр — поддерживаются from, to и tls=no"},
        {mail + "&to=a@example.org&tls=off", "у mailto:// у tls= бывает только no или yes"},
        {"mailtos://smtp.example.org?from=me@example.org&to=a@example.org&tls=no",
         "у mailtos:// соединение всегда с TLS — уберите tls=no или напишите mailto://"},
        {"mailto://me@smtp.example.org?from=me@example.org&to=a@example.org",
         "у mailto:// имя без пароля — добавьте :ПАРОЛЬ после имени"},
        {"mailto://:pw@smtp.example.org?from=me@example.org&to=a@example.org",
         "у mailto:// перед «@» нет имени — нужен вид ИМЯ:ПАРОЛЬ@сервер"},
        {"mailto://smtp.example.org/inbox?from=me@example.org&to=a@example.org",
         "у mailto:// не бывает пути после сервера — отправитель и получатели пишутся после «?»: "
         "?from=АДРЕС&to=АДРЕС"},
        // servers and ports
        {"ntfy://ntfy.sh:0/t", "порт должен быть числом от 1 до 65535"},
        {"ntfy://ntfy.sh:65536/t", "порт должен быть числом от 1 до 65535"},
        {"ntfy://ntfy.sh:/t", "порт должен быть числом от 1 до 65535"},
        {"ntfy://ntfy.sh:+80/t", "порт должен быть числом от 1 до 65535"},
        {"ntfy://ntfy.sh:99999999999/t", "порт должен быть числом от 1 до 65535"},
        {"ntfy://нтфи.рф/t",
         "в имени сервера недопустимые знаки — только латиница, цифры, точки и дефисы"},
        {"ntfy://[::1/t", "адрес IPv6 в имени сервера не закрыт скобкой «]»"},
        {"ntfy://[host]/t", "в скобках «[]» может стоять только адрес IPv6"},
        {"ntfy://[::1]x/t", "после адреса IPv6 может идти только «:порт»"},
        {"json://", "нет имени сервера — напишите его сразу после «json://»"},
        {"jsons://user:pw@/hook", "нет имени сервера — напишите его сразу после «jsons://»"},
        {"json://:pw@hooks.example/",
         "у json:// перед «@» нет имени — нужен вид ИМЯ:ПАРОЛЬ@сервер"},
        // ntfy
        {"ntfys://ntfy.sh",
         "у ntfys:// нет темы — добавьте /ТЕМА после сервера, например "
         "ntfys://ntfy.sh/ТЕМА"},
        {"ntfy://ntfy.sh/bad.topic",
         "у ntfy:// неверная тема — только латиница, цифры, «_» и «-», не длиннее 64 знаков"},
        {"ntfy://ntfy.sh/a/b",
         "у ntfy:// неверная тема — только латиница, цифры, «_» и «-», не длиннее 64 знаков"},
        {"ntfy://ntfy.sh/" + std::string(65, 't'),
         "у ntfy:// неверная тема — только латиница, цифры, «_» и «-», не длиннее 64 знаков"},
        {"ntfy://ntfy.sh/%D1%82%D0%B5%D0%BC%D0%B0",
         "у ntfy:// неверная тема — только латиница, цифры, «_» и «-», не длиннее 64 знаков"},
        {"ntfy://ntfy.sh/t?priority=5", "у ntfy:// не бывает параметров после «?» — уберите их"},
        {"ntfy://alice:@ntfy.sh/t", "у ntfy:// имя без пароля — добавьте :ПАРОЛЬ после имени"},
        {"ntfy://:@ntfy.sh/t", "у ntfy:// перед «@» нет ни имени, ни ключа доступа — уберите «@»"},
        {"ntfy://alice:p%zzw@ntfy.sh/t",
         "в пароле неверная %-последовательность — после «%» нужны две шестнадцатеричные цифры"},
        {"ntfy://alice:p%00w@ntfy.sh/t",
         "в пароле управляющие знаки или неверные байты — уберите их из адреса"},
        // gotify
        {"gotify://push.example.org",
         "у gotify:// нет ключа приложения — добавьте /КЛЮЧ после "
         "сервера"},
        {"gotify://push.example.org/A%20B",
         "у gotify:// в ключе приложения недопустимые знаки — он пишется латиницей"},
        {"gotify://app:pw@push.example.org/T",
         "у gotify:// не бывает имени и пароля перед «@» — ключ приложения пишется после "
         "сервера: /КЛЮЧ"},
        // telegram
        {"tgram://", "у tgram:// нет ключа бота — нужен вид tgram://КЛЮЧ_БОТА/ID_ЧАТА"},
        {"tgram:///-100", "у tgram:// нет ключа бота — нужен вид tgram://КЛЮЧ_БОТА/ID_ЧАТА"},
        {"tgram://123456/-100",
         "у tgram:// неверный ключ бота — он выглядит как 123456789:AAH… "
         "(его даёт @BotFather)"},
        {"tgram://abc:def/-100",
         "у tgram:// неверный ключ бота — он выглядит как 123456789:AAH… "
         "(его даёт @BotFather)"},
        {"tgram://me@123:abc/-100",
         "у tgram:// не бывает имени и пароля перед «@» — нужен вид "
         "tgram://КЛЮЧ_БОТА/ID_ЧАТА"},
        {"tgram://123:abc", "у tgram:// нет чата — добавьте /ID_ЧАТА после ключа бота"},
        {"tgram://123:abc/", "у tgram:// нет чата — добавьте /ID_ЧАТА после ключа бота"},
        {"tgram://123:abc/chat_name",
         "у tgram:// неверный чат — нужен числовой ID (можно с «-») или @имя_канала"},
        {"tgram://123:abc/--5",
         "у tgram:// неверный чат — нужен числовой ID (можно с «-») или @имя_канала"},
        {"tgram://123:abc/@",
         "у tgram:// неверный чат — нужен числовой ID (можно с «-») или "
         "@имя_канала"},
        {"tgram://123:abc/1/2", "у tgram:// можно указать только один чат"},
        {"tgram://123:abc/1?x=1", "у tgram:// не бывает параметров после «?» — уберите их"},
        // discord
        {"discord://", "у discord:// нет ID вебхука — нужен вид discord://ID/КЛЮЧ"},
        {"discord://abc/token", "у discord:// неверный ID вебхука — только цифры"},
        {"discord://bot@123/token",
         "у discord:// не бывает имени перед «@» — нужен вид discord://ID/КЛЮЧ"},
        {"discord://123", "у discord:// нет ключа вебхука — добавьте /КЛЮЧ после ID"},
        {"discord://123/tok/more", "у discord:// после ключа вебхука ничего не пишется"},
        {"discord://123/to%2Fken",
         "у discord:// в ключе вебхука недопустимые знаки — только "
         "латиница, цифры, «_», «-» и точки"},
        {"discord://123/to%zken",
         "в ключе вебхука неверная %-последовательность — после «%» нужны две шестнадцатеричные "
         "цифры"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quote_input(c.text));
        const auto parsed = parse_alert_address(c.text);
        ASSERT_FALSE(parsed);
        const std::string expected =
            c.refusal.starts_with("Адрес") ? c.refusal : std::string(kLead) + c.refusal;
        EXPECT_EQ(parsed.error(), expected);
    }
}

// Every address spoiled at every place (a character dropped, doubled or replaced by one
// that does not belong), and no refusal holds any of its secrets, not even a piece of one.
TEST(AlertAddress, NoRefusalRepeatsASecret) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {"mailtos://Qx7user:Qx7Passw0rd@smtp.example.org:465?from=qx7sender@example.org"
         "&to=qx7friend@example.org,qx7other@example.org",
         {"Qx7user", "Qx7Passw0rd", "qx7sender", "qx7friend", "qx7other"}},
        {"ntfys://Qx7user:Qx7Passw0rd@ntfy.example/Qx7Topic_42",
         {"Qx7user", "Qx7Passw0rd", "Qx7Topic_42"}},
        {"ntfys://tk_Qx7AccessToken@ntfy.example/Qx7Topic_42", {"Qx7AccessToken", "Qx7Topic_42"}},
        {"gotifys://push.example.org/Qx7GtfKey9", {"Qx7GtfKey9"}},
        {"tgram://987654321:Qx7BotSecret/-100987654321", {"Qx7BotSecret", "100987654321"}},
        {"tgram://987654321:Qx7BotSecret/@qx7channel", {"Qx7BotSecret", "qx7channel"}},
        {"discord://918273645546372819/Qx7WebhookToken", {"918273645546372819", "Qx7WebhookToken"}},
        {"jsons://Qx7user:Qx7Passw0rd@hooks.example/qx7path/hook?qx7key=1",
         {"Qx7user", "Qx7Passw0rd", "qx7path", "qx7key"}},
    };
    constexpr std::array<char, 8> kIntruders = {'%', '@', ':', '/', '?', '&', ' ', '\n'};
    std::size_t refusals = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(parse_alert_address(c.text)) << c.text;
        std::vector<std::string> spoiled;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            spoiled.push_back(c.text.substr(0, i) + c.text.substr(i + 1));
            spoiled.push_back(c.text.substr(0, i + 1) + c.text.substr(i));
            for (const char intruder : kIntruders)
                spoiled.push_back(c.text.substr(0, i) + intruder + c.text.substr(i + 1));
        }
        for (const auto& text : spoiled) {
            const auto parsed = parse_alert_address(text);
            if (parsed) continue;
            ++refusals;
            const std::string lower = [&] {
                std::string out = parsed.error();
                for (char& ch : out)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                return out;
            }();
            EXPECT_EQ(lower.find('\n'), std::string::npos) << text;
            for (const auto& secret : c.secrets) {
                // Any five characters in a row of it, in either case.
                for (std::size_t at = 0; at + 5 <= secret.size(); ++at) {
                    std::string piece = secret.substr(at, 5);
                    for (char& ch : piece)
                        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                    EXPECT_EQ(lower.find(piece), std::string::npos)
                        << quote_input(text) << " → " << parsed.error();
                }
            }
        }
    }
    // The spoiling did reach the refusals.
    EXPECT_GT(refusals, 500u);
}

TEST(AlertAddress, TextsNameTheServerAndTheService) {
    struct Case {
        std::string text;
        std::string host;
        std::string_view name;
        std::string_view word;
    };
    const Case cases[] = {
        {"mailto://u:p@smtp.example.org:587?from=a@b.org&to=c@d.org", "smtp.example.org:587",
         "Почта", "mail"},
        {"mailtos://smtp.example.org?from=a@b.org&to=c@d.org", "smtp.example.org", "Почта", "mail"},
        {"ntfys://u:p@ntfy.sh/topic", "ntfy.sh", "ntfy", "ntfy"},
        {"gotify://[::1]:8080/token", "[::1]:8080", "Gotify", "gotify"},
        {"tgram://123:abc/-100", "api.telegram.org", "Telegram", "telegram"},
        {"discord://123/token", "discord.com", "Discord", "discord"},
        {"json://hooks.example/path?key=1", "hooks.example", "JSON", "json"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_alert_address(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(alert_host(*parsed), c.host);
        EXPECT_EQ(alert_service_name(parsed->service), c.name);
        EXPECT_EQ(alert_service_word(parsed->service), c.word);
    }
}

}  // namespace
}  // namespace talmira
