// The reading of a received message the mail tests compare (tests/support/mail_decode.h):
// what a mail client would show, and the messages a strict client or server could refuse
// or garble, which it must not read charitably.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/mail_decode.h"

namespace talmira::testing {
namespace {

// Puts each raw message through decode_mail and compares the subject and the text. The raw
// messages end their lines with CRLF while the expected text has plain LF, so the decoder is held
// to that conversion as well.
TEST(MailDecode, ShowsTheSubjectAndTheTextAsAMailClientWould) {
    struct Case {
        const char* what;
        std::string raw;
        std::string subject;
        std::string text;
    };
    // Ends with the CRLF of its own line and not with the blank line that closes a header, so a
    // case can add further fields after it or open a part of a multipart message with it.
    const std::string plain = "Content-Type: text/plain; charset=UTF-8\r\n";
    // In the first case the space after the colon sits inside the first encoded word, whose last
    // bytes are 3A 20; the fold between the words adds nothing. In the multipart case --inner-not
    // merely starts like the delimiter --inner, so it belongs to the html part, and the expected
    // text has no final newline because the line break before a delimiter counts as part of the
    // delimiter.
    const std::vector<Case> cases = {
        {"base64 words folded onto two lines: the blank between them goes",
         "From: a@b\r\nSubject: =?UTF-8?B?0KLQsNC70YzQvNC40YDQsDog?=\r\n"
         "  =?UTF-8?B?wqvQpNC+0YLQvtCw0YDRhdC40LLCuyDigJQg0J/RgNC+0LHQu9C10LzQsA==?=\r\n" +
             plain + "Content-Transfer-Encoding: 8bit\r\n\r\nТекст\r\n",
         "Тальмира: «Фотоархив» — Проблема", "Текст\n"},
        {"Q words after plain text, in lower case",
         "Subject: Re: =?utf-8?q?=D0=92=D1=81=D1=91_=D0=B2_?=\r\n"
         " =?utf-8?q?=D0=BF=D0=BE=D1=80=D1=8F=D0=B4=D0=BA=D0=B5?=\r\n"
         "\r\nok\r\n",
         "Re: Всё в порядке", "ok\n"},
        {"a word not standing on its own is no encoded word",
         "Subject: x=?UTF-8?B?0KQ=?= and =?UTF-8?B?0KQ=?=.\r\n\r\n",
         "x=?UTF-8?B?0KQ=?= and "
         "=?UTF-8?B?0KQ=?=.",
         ""},
        {"a folded ASCII subject, and a body of base64 lines",
         "Subject: a long\r\n\tsubject \r\n" + plain +
             "Content-Transfer-Encoding: base64\r\n\r\n"
             "0KTQsNC50Lsg0LTQvtCz0L7QstC+0YAtMTcuZGF0INC40LfQvNC10L3QuNC70YHRjywg0LAg0LTQ\r\n"
             "sNGC0LAg4oCUINC90LXRgi4NCtCf0YDQvtCy0LXRgNGM0YLQtSDQutC+0L/QuNGOLg0K\r\n",
         "a long\tsubject", "Файл договор-17.dat изменился, а дата — нет.\nПроверьте копию.\n"},
        {"quoted-printable with a soft line break",
         "Subject: qp\r\n" + plain +
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
             "=D0=92=D1=81=D1=91 =D0=B2 =\r\n=D0=BF=D0=BE=D1=80=D1=8F=D0=B4=D0=BA=D0=B5=3D\r\n",
         "qp", "Всё в порядке=\n"},
        {"the first text/plain part, deep in a multipart message",
         "Subject: parts\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer; x\"\r\n\r\n"
         "preamble\r\n"
         "--outer; x\r\n"
         "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
         "--inner\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>html</p>\r\n"
         "--inner-not\r\n"
         "--inner\r\n" +
             plain +
             "Content-Transfer-Encoding: 8bit\r\n\r\nтекст\r\nвторая строка\r\n"
             "--inner--\r\n"
             "--outer; x\r\nContent-Type: text/plain\r\n\r\nattachment\r\n"
             "--outer; x--\r\nepilogue\r\n",
         "parts", "текст\nвторая строка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mail = decode_mail(c.raw);
        // A refused message has no subject or text to read, so a refusal ends the whole test here
        // with the decoder's own message, and the cases after it do not run.
        ASSERT_TRUE(mail) << mail.error();
        EXPECT_EQ(mail->subject, c.subject);
        EXPECT_EQ(mail->text, c.text);
    }
}

TEST(MailDecode, KeepsEachFieldUnfoldedAndDecodedAndFindsItInAnyCase) {
    const auto mail = decode_mail(
        "From: =?UTF-8?B?0KLQsNC70YzQvNC40YDQsA==?= <alerts@example.org>\r\n"
        "To: a@b,\r\n c@d\r\n"
        "Content-Type: text/plain;\r\n charset=\"utf-8\"\r\n\r\n");
    ASSERT_TRUE(mail) << mail.error();
    // Five lines of header make three fields, since a line that starts with a blank continues the
    // one before it.
    ASSERT_EQ(mail->headers.size(), 3u);
    EXPECT_EQ(mail->headers[0].name, "From");
    // The stored value is unfolded but keeps its encoded word; the decoding happens in
    // header_text, checked next.
    EXPECT_EQ(mail->headers[0].value, "=?UTF-8?B?0KLQsNC70YzQvNC40YDQsA==?= <alerts@example.org>");
    EXPECT_EQ(mail->header_text("from"), "Тальмира <alerts@example.org>");
    // Unfolding drops the CRLF and keeps the blank that follows it, so the two lines join with one
    // space after the comma.
    EXPECT_EQ(mail->header("TO"), "a@b, c@d");
    // An absent field reads as an empty string and is no error; the missing Subject below gives an
    // empty subject in the same way.
    EXPECT_EQ(mail->header("Cc"), "");
    EXPECT_EQ(mail->text_type, "text/plain; charset=\"utf-8\"");
    EXPECT_EQ(mail->subject, "");
}

TEST(MailDecode, RefusesWhatAStrictClientCouldRefuseOrGarble) {
    struct Case {
        std::string raw;
        std::string error;  // a part of the message
    };
    // Stops before the blank line that ends the header: the cases that use it add that CRLF
    // themselves, ahead of the body.
    const std::string utf8_8bit =
        "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";
    // The bare LF is at byte 10 counted from zero, after the ten bytes of "Subject: a". The long
    // line has 9 + 990 = 999 bytes, one past the limit. The long encoded word has 10 + 68 + 2 = 80
    // characters, and 68 is a multiple of 4, so its length is at fault and not its base64. D0 D0
    // is two UTF-8 lead bytes in a row, which no character has.
    const std::vector<Case> cases = {
        {"Subject: a\nb\r\n\r\n", "a bare LF at byte 10"},
        {"Subject: a\rb\r\n\r\n", "a bare CR"},
        {"Subject: " + std::string(990, 'x') + "\r\n\r\n", "a line longer than 998 bytes"},
        {"Subject: Всё в порядке\r\n\r\n", "field Subject holds bytes outside ASCII"},
        {"Subject: =?windows-1251?B?0uDr/Ozo8OA=?=\r\n\r\n", "in windows-1251"},
        {"Subject: =?UTF-8?X?abc?=\r\n\r\n", "in encoding X"},
        {"Subject: =?UTF-8?B?0KQ?=\r\n\r\n", "not a multiple of 4"},
        // Ф split across two words: each must hold whole characters.
        {"Subject: =?UTF-8?B?0A==?= =?UTF-8?B?pA==?=\r\n\r\n", "not whole UTF-8 characters"},
        {"Subject: =?UTF-8?B?" + std::string(68, 'A') + "?=\r\n\r\n",
         "an encoded word of 80 characters"},
        {"Subject: s\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nТекст\r\n",
         "declared 7bit holds bytes outside ASCII"},
        {"Subject: s\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\ntext\r\n",
         "in charset koi8-r"},
        {"Subject: s\r\n" + utf8_8bit + "\r\n\xD0\xD0\r\n", "a text in UTF-8 that is not UTF-8"},
        {"Subject: s\r\nContent-Transfer-Encoding: base64\r\n\r\n0KQ*\r\n", "base64 holds '*'"},
        {"Subject: s\r\nContent-Transfer-Encoding: uuencode\r\n\r\n",
         "Content-Transfer-Encoding uuencode"},
        {"Subject: s\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>x</p>\r\n",
         "no text/plain part"},
        {"Subject: s\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n" +
             utf8_8bit + "\r\nx\r\n",
         "without its closing delimiter"},
        {"Subject: s\r\nno colon here\r\n\r\n", "a header line that is no field"},
        {"Subject: s\r\n", "no blank line after the header fields"},
    };
    for (const auto& c : cases) {
        // These cases have no name of their own, so the raw message itself marks a failure.
        SCOPED_TRACE(c.raw);
        const auto mail = decode_mail(c.raw);
        // The error can be read only when there is no mail, so a message wrongly accepted has to
        // end the test here.
        ASSERT_FALSE(mail);
        EXPECT_NE(mail.error().find(c.error), std::string::npos) << mail.error();
    }
}

}  // namespace
}  // namespace talmira::testing
