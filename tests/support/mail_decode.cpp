/*
 * Decodes a raw mail strictly, so that a malformed one gives an error text instead of a best
 * guess. decode_mail() first checks line ends and line lengths, since the later steps search for
 * CRLF alone. The message is then split into unfolded header fields and a body, and the body is
 * searched depth first for its first text/plain part, each nested part being split in the same
 * way. That part's transfer encoding is undone, its charset checked and its line ends turned into
 * LF. Errors travel up as std::unexpected, with context added on the way.
 */
#include "mail_decode.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace talmira::testing {
namespace {

using Error = std::unexpected<std::string>;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces, and cp gathers the code
        // point. E2 82 AC gives n = 2 and cp = 0x2, then 0x82, then 0x20AC.
        std::size_t n = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, cp = b & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point that needs n continuation bytes; a lower one is an overlong
        // form. C0 80 gives n = 1 and cp = 0, below 0x80, and is refused.
        constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Base64 as RFC 2045 has it; line breaks are skipped where `lines` allows them (a body),
// anything else outside the alphabet is an error.
std::expected<std::string, std::string> from_base64(std::string_view s, bool lines) {
    // Line breaks are taken out first, so that the length and padding checks below count base64
    // characters alone.
    std::string clean;
    for (const char c : s) {
        if (lines && (c == '\r' || c == '\n')) continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!alphabet) return Error("base64 holds '" + std::string(1, c) + "'");
        clean += c;
    }
    if (clean.size() % 4 != 0) return Error("base64 of a length not a multiple of 4");
    const auto padding = clean.find('=');
    // The first '=' may stand in one of the last two places, and nothing but '=' may follow it.
    // This refuses "ab=c" as well as "a===".
    if (padding != clean.npos &&
        (padding < clean.size() - 2 || clean.find_first_not_of('=', padding) != clean.npos))
        return Error("base64 with '=' before its end");
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : clean) {
        if (c == '=') break;
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+'             ? 62
                                             : 63;
        // Each character adds 6 bits, and four of them make three bytes: "TWFu" is 19, 22, 5, 46,
        // which gives 0x4D616E, "Man".
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits: one byte and 4 spare bits, which are shifted out.
    // "TQ==" is 19 and 16, so 1232 >> 4 = 77, "M". A single character cannot be left over after
    // the checks above.
    if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
    // Three characters hold 18 bits: two bytes and 2 spare bits. "TWE=" gives "Ma".
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

std::expected<std::string, std::string> from_quoted_printable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') {
            out += s[i];
        } else if (s.substr(i + 1, 2) == "\r\n") {
            i += 2;  // a soft line break
        } else if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // "=3D" is 3 * 16 + 13 = 61, the '=' itself. Hex digits in lower case are taken too.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            return Error("quoted-printable holds a '=' that encodes nothing");
        }
    }
    return out;
}

// One encoded word =?charset?B|Q?text?= at the start of `s`: its decoded text and its
// length; nothing when `s` does not start with one.
std::optional<std::expected<std::pair<std::string, std::size_t>, std::string>> encoded_word(
    std::string_view s) {
    // Three results are possible: nothing, when the text is not shaped like an encoded word and
    // stays as it is; an error, when it has the shape but breaks a rule; or the decoded text with
    // the length to skip.
    if (!s.starts_with("=?")) return std::nullopt;
    const auto charset_end = s.find('?', 2);
    if (charset_end == s.npos || charset_end + 2 >= s.size() || s[charset_end + 2] != '?')
        return std::nullopt;
    // The search starts behind the '?' that opens the text, because a Q text may begin with '='
    // and the two together would look like the end. In "=?utf-8?Q?=C3=A9?=" charset_end is 7, the
    // text starts at 10 and the end is found at 16.
    const auto text_end = s.find("?=", charset_end + 3);
    if (text_end == s.npos) return std::nullopt;
    const std::size_t length = text_end + 2;
    const std::string_view word = s.substr(0, length);
    if (word.find_first_of(" \t") != word.npos) return std::nullopt;
    if (length < s.size() && !blank(s[length])) return std::nullopt;  // not a word on its own

    const std::string charset = lower(s.substr(2, charset_end - 2));
    const char encoding = s[charset_end + 1];
    const std::string_view text = s.substr(charset_end + 3, text_end - charset_end - 3);
    // RFC 2047 allows an encoded word 75 characters at most, delimiters included.
    if (length > 75) return Error("an encoded word of " + std::to_string(length) + " characters");
    // A language may follow the charset after '*' (RFC 2231), as in "utf-8*en"; it is cut off for
    // the comparison.
    if (const auto name = charset.substr(0, charset.find('*'));
        name != "utf-8" && name != "us-ascii")
        return Error("an encoded word in " + charset);
    std::string decoded;
    if (encoding == 'B' || encoding == 'b') {
        auto bytes = from_base64(text, false);
        if (!bytes) return Error(bytes.error() + " in an encoded word");
        decoded = std::move(*bytes);
    } else if (encoding == 'Q' || encoding == 'q') {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // In the Q encoding '_' stands for a space, as a real blank would end the word.
            if (text[i] == '_') {
                decoded += ' ';
            } else if (text[i] != '=') {
                decoded += text[i];
            } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                       hex_value(text[i + 2]) >= 0) {
                decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                i += 2;
            } else {
                return Error("an encoded word with a '=' that encodes nothing");
            }
        }
    } else {
        return Error("an encoded word in encoding " + std::string(1, encoding));
    }
    // RFC 2047: each word holds whole characters, never part of one.
    if (!valid_utf8(decoded)) return Error("an encoded word that is not whole UTF-8 characters");
    return std::pair{std::move(decoded), length};
}

// One message or body part. `body` is a view into the text given to split_entity(), so that text
// must outlive the Entity; the headers are copies.
struct Entity {
    std::vector<MailHeader> headers;
    std::string_view body;

    std::string header(std::string_view name) const {
        const std::string wanted = lower(name);
        for (const auto& h : headers)
            if (lower(h.name) == wanted) return h.value;
        return "";
    }
};

// Splits a message or a body part into its unfolded header fields and its body.
std::expected<Entity, std::string> split_entity(std::string_view entity) {
    Entity e;
    std::string_view head;
    if (entity.starts_with("\r\n")) {
        e.body = entity.substr(2);  // a part with no header fields of its own
    } else {
        const auto end = entity.find("\r\n\r\n");
        if (end == entity.npos) return Error("no blank line after the header fields");
        head = entity.substr(0, end);
        e.body = entity.substr(end + 4);
    }
    // Fields are gathered raw and decoded after the loop, because a continuation line can still
    // add to the last one.
    std::vector<std::pair<std::string, std::string>> fields;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head = end == head.npos ? std::string_view() : head.substr(end + 2);
        if (line.empty() || !blank(line.front())) {
            // The name must not be empty or hold a blank, so "Subject : x" is an error.
            const auto colon = line.find(':');
            if (colon == line.npos || colon == 0 ||
                line.substr(0, colon).find_first_of(" \t") != line.npos)
                return Error("a header line that is no field: " + std::string(line));
            fields.emplace_back(std::string(line.substr(0, colon)),
                                std::string(line.substr(colon + 1)));
        } else if (fields.empty()) {
            return Error("the header begins with a continuation line");
        } else {
            fields.back().second += line;  // unfolding drops the CRLF and keeps the blank
        }
    }
    for (auto& [name, value] : fields) {
        if (!ascii(value)) return Error("field " + name + " holds bytes outside ASCII");
        const std::string unfolded(trimmed(value));
        // Decoded after unfolding, so two encoded words on separate folded lines have just blanks
        // between them, which decode_header_words() drops. One bad field fails the whole entity.
        auto text = decode_header_words(unfolded);
        if (!text) return Error("field " + name + ": " + text.error());
        e.headers.push_back({name, unfolded, std::move(*text)});
    }
    return e;
}

// A Content-Type's media type (lower-cased) and one of its parameters.
std::string media_type(std::string_view content_type) {
    return lower(trimmed(content_type.substr(0, content_type.find(';'))));
}

std::string parameter(std::string_view content_type, std::string_view name) {
    // The value is first cut at each ';' outside quotes, so a quoted boundary may hold one. `name`
    // must be given in lower case, as the names found are lowered before they are compared.
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content_type.size(); ++i) {
        if (content_type[i] == '\\') {
            // Skips the escaped character, so that \" neither opens nor closes a quoted string.
            ++i;
        } else if (content_type[i] == '"') {
            quoted = !quoted;
        } else if (content_type[i] == ';' && !quoted) {
            pieces.push_back(content_type.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(content_type.substr(std::min(start, content_type.size())));
    // Piece 0 is the media type itself, so the parameters begin at 1.
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        const auto equals = pieces[k].find('=');
        if (equals == pieces[k].npos || lower(trimmed(pieces[k].substr(0, equals))) != name)
            continue;
        const std::string_view value = trimmed(pieces[k].substr(equals + 1));
        if (!value.starts_with('"')) return std::string(value);
        std::string unquoted;
        // Stops at the closing quote and drops the backslash of an escaped pair: "a\"b" in quotes
        // gives a"b.
        for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unquoted += value[i];
        }
        return unquoted;
    }
    return "";
}

// `type` keeps the full Content-Type value with its parameters, or the default when the part names
// none.
struct TextPart {
    std::string type;
    std::string text;
};

std::expected<std::string, std::string> decoded_text(const Entity& e, const std::string& type) {
    // The transfer encoding is undone first, since the charset describes the bytes that come out
    // of it. A missing encoding counts as 7bit.
    const std::string encoding = lower(trimmed(e.header("Content-Transfer-Encoding")));
    std::string bytes;
    if (encoding == "base64") {
        auto decoded = from_base64(e.body, true);
        if (!decoded) return Error(decoded.error());
        bytes = std::move(*decoded);
    } else if (encoding == "quoted-printable") {
        auto decoded = from_quoted_printable(e.body);
        if (!decoded) return Error(decoded.error());
        bytes = std::move(*decoded);
    } else if (encoding.empty() || encoding == "7bit") {
        if (!ascii(e.body)) return Error("a body declared 7bit holds bytes outside ASCII");
        bytes = e.body;
    } else if (encoding == "8bit" || encoding == "binary") {
        bytes = e.body;
    } else {
        return Error("Content-Transfer-Encoding " + encoding);
    }
    const std::string charset = lower(parameter(type, "charset"));
    if (charset == "utf-8") {
        if (!valid_utf8(bytes)) return Error("a text in UTF-8 that is not UTF-8");
    } else if (charset.empty() || charset == "us-ascii") {
        if (!ascii(bytes)) return Error("a text in US-ASCII with bytes outside it");
    } else {
        return Error("a text in charset " + charset);
    }
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Drops the CR of a CRLF. A CR on its own, which base64 or quoted-printable can still
        // produce, is kept.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

// The first text/plain part, depth first; nothing when there is none.
std::expected<std::optional<TextPart>, std::string> text_part(const Entity& e, int depth) {
    // An error means a malformed part, an empty optional means that this branch has no plain text
    // and the caller goes on with the next part.
    std::string type = e.header("Content-Type");
    if (type.empty()) type = "text/plain; charset=us-ascii";  // RFC 2045's default
    const std::string media = media_type(type);
    if (media == "text/plain") {
        auto text = decoded_text(e, type);
        if (!text) return Error(text.error());
        return TextPart{type, std::move(*text)};
    }
    if (!media.starts_with("multipart/")) return std::nullopt;
    // The message itself is depth 0, so a multipart at depth 9 is refused; this bounds the
    // recursion.
    if (depth > 8) return Error("multipart nested too deep");
    const std::string boundary = parameter(type, "boundary");
    if (boundary.empty()) return Error(media + " without a boundary");
    // Every delimiter is a line of its own, "--" and the boundary, then blanks at most (or
    // "--" after it for the last); the CRLF before it belongs to it.
    const std::string body = "\r\n" + std::string(e.body);
    const std::string delimiter = "\r\n--" + boundary;
    struct Delimiter {
        std::size_t at, next_line;  // npos when there is none
        bool last;
    };
    const auto find_delimiter = [&](std::size_t from) {
        for (auto at = body.find(delimiter, from); at != body.npos;
             at = body.find(delimiter, at + 1)) {
            const auto after = at + delimiter.size();
            // compare() clamps at the end of `body`, so a delimiter that ends the text is simply
            // not the last one.
            const bool last = body.compare(after, 2, "--") == 0;
            const auto line_end = body.find("\r\n", after);
            const auto rest = std::string_view(body).substr(
                after + (last ? 2 : 0), std::min(line_end, body.size()) - after - (last ? 2 : 0));
            if (!trimmed(rest).empty()) continue;  // a longer boundary, or text after one
            // A closing delimiter may end the body without a CRLF; any other needs one, as its
            // part starts on the next line.
            if (line_end == body.npos && !last) continue;
            return Delimiter{at, line_end == body.npos ? body.size() : line_end + 2, last};
        }
        return Delimiter{body.npos, body.npos, false};
    };
    // Whatever comes before the first delimiter is passed over.
    Delimiter d = find_delimiter(0);
    if (d.at == body.npos) return Error(media + " without a delimiter");
    while (!d.last) {
        const Delimiter next = find_delimiter(d.next_line - 2);
        if (next.at == body.npos) return Error(media + " without its closing delimiter");
        auto part = split_entity(std::string_view(body).substr(d.next_line, next.at - d.next_line));
        if (!part) return Error(part.error());
        auto found = text_part(*part, depth + 1);
        // An error or a text ends the search here, so the parts after it are not decoded or
        // checked.
        if (!found || *found) return found;
        d = next;
    }
    return std::nullopt;
}

}  // namespace

std::string DecodedMail::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& h : headers)
        if (lower(h.name) == wanted) return h.value;
    return "";
}

std::string DecodedMail::header_text(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& h : headers)
        if (lower(h.name) == wanted) return h.text;
    return "";
}

std::expected<std::string, std::string> decode_header_words(std::string_view value) {
    std::string out;
    // Blanks wait here until it is known what follows them. "=?utf-8?Q?a?= =?utf-8?Q?b?= c" gives
    // "ab c": the first blank stands between two words and goes, the second comes before plain
    // text and stays.
    std::string blanks;  // held back: dropped between two encoded words
    bool after_word = false;
    // True at the start and after a blank, so "x=?utf-8?Q?a?=" stays as it is. An ordinary
    // character clears it.
    bool word_may_start = true;
    for (std::size_t i = 0; i < value.size();) {
        if (word_may_start) {
            if (auto word = encoded_word(value.substr(i))) {
                if (!*word) return Error(word->error());
                if (!after_word) out += blanks;
                blanks.clear();
                out += (*word)->first;
                i += (*word)->second;
                after_word = true;
                continue;
            }
        }
        // after_word is left alone here, as blanks do not end a run of encoded words.
        if (blank(value[i])) {
            blanks += value[i++];
            word_may_start = true;
            continue;
        }
        out += blanks;
        blanks.clear();
        out += value[i++];
        after_word = false;
        word_may_start = false;
    }
    // Blanks at the end have no word after them and are kept.
    return out + blanks;
}

std::expected<DecodedMail, std::string> decode_mail(std::string_view raw) {
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n'))
            return Error("a bare CR at byte " + std::to_string(i));
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            return Error("a bare LF at byte " + std::to_string(i));
        // At the CR, i - line_start is the line's length without its CRLF: 998 passes, 999 is an
        // error.
        if (raw[i] == '\r' && i - line_start > 998)
            return Error("a line longer than 998 bytes at byte " + std::to_string(line_start));
        if (raw[i] == '\n') line_start = i + 1;
    }
    // The last line may have no CRLF, so the loop has not measured it.
    if (raw.size() - line_start > 998)
        return Error("a line longer than 998 bytes at byte " + std::to_string(line_start));
    auto message = split_entity(raw);
    if (!message) return Error(message.error());
    auto text = text_part(*message, 0);
    if (!text) return Error(text.error());
    if (!*text) return Error("no text/plain part");
    DecodedMail mail;
    // Moved before the next line, because header_text() looks the subject up in mail.headers. The
    // result holds its own strings, so `raw` need not outlive the call.
    mail.headers = std::move(message->headers);
    mail.subject = mail.header_text("Subject");
    mail.text_type = std::move((*text)->type);
    mail.text = std::move((*text)->text);
    return mail;
}

}  // namespace talmira::testing
