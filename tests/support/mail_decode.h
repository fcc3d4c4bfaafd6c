#pragma once
// What the tests' SMTP servers (mail_server.h, plain_smtp.h) record of a message, and the
// reading of it a test compares: the header fields unfolded, their RFC 2047 words
// (=?UTF-8?B?…?=, =?UTF-8?Q?…?=) decoded, the text/plain body (on its own or the first such
// part of a multipart message) decoded from base64, quoted-printable or 8bit, in UTF-8.
//
// The decoding is strict, since it stands where a mail client would: what a strict client or
// server could refuse or show garbled is an error here, not read charitably — a bare CR or
// LF, a line over 998 bytes, a byte outside ASCII in a header field or in a body declared
// 7bit, an encoded word over 75 characters or not in UTF-8, a charset other than UTF-8 or
// US-ASCII, bytes that are not UTF-8.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::testing {

struct ReceivedMail {
    std::string mail_from;              // MAIL FROM's address, without the angle brackets
    std::vector<std::string> rcpt_tos;  // each RCPT TO's address, in order
    std::string auth_user;              // who authenticated with AUTH; "" without
    std::string raw;  // the DATA: dot-unstuffed, CRLF line ends, without the ending "."
};

struct MailHeader {
    std::string name;   // as sent
    std::string value;  // unfolded, without the blanks around it
    std::string text;   // value with its encoded words decoded to UTF-8
};

struct DecodedMail {
    std::vector<MailHeader> headers;  // the message's own, in order
    std::string subject;              // the Subject's text
    std::string text_type;            // the text part's Content-Type value
    std::string text;                 // the text part in UTF-8, with "\n" line ends

    // The first field `name` (any case): its unfolded value or its decoded text; "" when
    // there is none.
    std::string header(std::string_view name) const;
    std::string header_text(std::string_view name) const;
};

std::expected<DecodedMail, std::string> decode_mail(std::string_view raw);

// An unfolded header value with its RFC 2047 words decoded to UTF-8; the blanks between two
// adjacent encoded words go, as RFC 2047 says.
std::expected<std::string, std::string> decode_header_words(std::string_view value);

}  // namespace talmira::testing
