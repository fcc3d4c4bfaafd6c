/*
 * Checks, repairs, converts and shortens text so that what leaves is well-formed UTF-8. The
 * functions that read UTF-8 step through it with sequence_length, which measures one character or
 * reports a bad byte; those that read UTF-16 pair surrogates themselves and write through
 * append_code_point. The lossy functions put U+FFFD in place of what cannot be read, while
 * quote_input shows such bytes as escapes instead.
 */
#include "base/utf8.h"

namespace talmira {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or 0 (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view s) {
    // The first byte is read at once, so the text must not be empty.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // Bounds for the second byte alone. E0 and F0 raise the lower one to shut out overlong forms;
    // ED lowers the upper one to shut out surrogates, and F4 to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else
        return 0;
    if (s.size() < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

// Spreads the bits over one to four bytes, six to each continuation byte: U+20AC becomes E2 82 AC.
// Surrogates are not checked here; the caller has to keep them out.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = sequence_length(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = sequence_length(bytes);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a good character right after a broken sequence
            // survives: E2 82 41 becomes two replacement marks and "A".
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

bool has_lone_surrogate(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // A high surrogate followed by a low one is a whole character and is stepped over
        // together; any other surrogate is alone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            append_code_point(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                       (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_code_point(out, u);
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == text.npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
    // Repair comes before measuring, since a replacement mark takes three bytes where the bad byte
    // took one.
    std::string out = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    if (out.size() <= max_bytes) return out;
    // out[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. Cutting "é" to 1 byte finds a continuation byte there, steps back to 0 and leaves
    // nothing.
    std::size_t end = max_bytes;
    // Back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    return out;
}

std::string quote_input(std::string_view text, std::size_t max_chars) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escaped = [](unsigned char c) {
        switch (c) {
            case '\n':
                return std::string("\\n");
            case '\r':
                return std::string("\\r");
            case '\t':
                return std::string("\\t");
            default:
                return std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
        }
    };
    std::string out;
    for (std::size_t chars = 0; !text.empty(); ++chars) {
        // Tested only while text remains, so a text of exactly max_chars characters gets no
        // ellipsis. An escaped byte counts as one character, however long its escape.
        if (chars == max_chars) return out + "…";
        const std::size_t n = sequence_length(text);
        const auto c = static_cast<unsigned char>(text[0]);
        if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
            out += escaped(c);
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string tells the path that its bytes are UTF-8; plain char would be read in the
    // system code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace talmira
