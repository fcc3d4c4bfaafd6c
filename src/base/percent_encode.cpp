/*
 * Escapes text byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "é" (C3
 * A9) turns into "%C3%A9".
 */
#include "base/percent_encode.h"

namespace talmira {
namespace {

// Written as ASCII ranges, so the answer does not depend on the locale as isalnum's does.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace talmira
