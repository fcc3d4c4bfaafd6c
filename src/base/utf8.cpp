/*
 * Checks UTF-8 by its bytes, and converts, cuts, escapes, folds and measures text on that basis.
 * sequence_length judges the start of a view; the loops that walk a text drop what it measured, or
 * one byte where it finds nothing well-formed, until the view is empty. for_each_code_point joins
 * that loop with decode for the code that works on code points, and append_code_point writes them
 * back as bytes. Folding and width look code points up in sorted constant tables by binary search.
 * No state is kept between calls, and the path conversions at the end do not go through
 * sequence_length at all.
 */
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>

namespace talmira {
namespace {

// U+FFFD as its three UTF-8 bytes, so a lossy text can grow to three times the length of its
// input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or 0 (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view s) {
    // The cast matters where char is signed: 0xC3 would otherwise compare as a negative number and
    // pass for ASCII below.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Read before any length check, so `s` must not be empty; the callers loop while text is left.
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // Bounds for the second byte alone. Four lead bytes narrow them: after E0 it must be at least
    // A0, which refuses the overlong E0 80 80, and after ED at most 9F, which refuses ED A0 80,
    // the surrogate U+D800.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 fall through to the refusal at the end: they could only begin overlong forms of
    // ASCII.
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
    // Must come before the reads below: a text cut off after E2 82 has two bytes where three are
    // needed.
    if (s.size() < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

// Checks nothing: a surrogate would come out as three ill-formed bytes, so callers replace such
// values first. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, which is E2
// 82 AC.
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

// The code point of the well-formed sequence of `n` bytes at the start of `s`.
char32_t decode(std::string_view s, std::size_t n) {
    const auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
    };
    // `n` must be what sequence_length gave for this same text, as neither the length nor the
    // bytes are checked again. D0 9A with n = 2 gives (0x10 << 6) | 0x1A = 0x041A.
    switch (n) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

// Calls `each` with every code point of `text`, U+FFFD for each byte that is not part of a
// well-formed sequence.
template <class F>
void for_each_code_point(std::string_view text, F&& each) {
    while (!text.empty()) {
        const std::size_t n = sequence_length(text);
        each(n == 0 ? char32_t{0xFFFD} : decode(text, n));
        // Going on by one byte after a failure keeps the loop moving and finds the next good
        // character: E2 82 41 gives U+FFFD, U+FFFD and "A".
        text.remove_prefix(n == 0 ? 1 : n);
    }
}

// Runs of the simple case folding: from `first` to `last`, every `step`-th code point folds
// to itself plus `delta`. Made from CaseFolding-15.0.0.txt (statuses C and S) for the blocks
// fold_case names; a letter added to them later folds to itself until this table is remade.
struct FoldRun {
    char32_t first;
    char32_t last;
    // Two where capital and small letters alternate: the run from 0x0100 folds 0x0100 to 0x0101
    // and passes over 0x0101 itself. It must not be zero, since fold_case divides by it.
    std::int32_t step;
    // Signed, because some letters fold downwards: 0x0178 - 121 = 0x00FF.
    std::int32_t delta;
};
// Must stay sorted by `first` and free of overlaps: fold_case searches it by halves and looks at
// one run only.
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 1, 32},   {0x00B5, 0x00B5, 1, 775},   {0x00C0, 0x00D6, 1, 32},
    {0x00D8, 0x00DE, 1, 32},   {0x0100, 0x012E, 2, 1},     {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1},    {0x014A, 0x0176, 2, 1},     {0x0178, 0x0178, 1, -121},
    {0x0179, 0x017D, 2, 1},    {0x017F, 0x017F, 1, -268},  {0x0181, 0x0181, 1, 210},
    {0x0182, 0x0184, 2, 1},    {0x0186, 0x0186, 1, 206},   {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 1, 205},  {0x018B, 0x018B, 1, 1},     {0x018E, 0x018E, 1, 79},
    {0x018F, 0x018F, 1, 202},  {0x0190, 0x0190, 1, 203},   {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 1, 205},  {0x0194, 0x0194, 1, 207},   {0x0196, 0x0196, 1, 211},
    {0x0197, 0x0197, 1, 209},  {0x0198, 0x0198, 1, 1},     {0x019C, 0x019C, 1, 211},
    {0x019D, 0x019D, 1, 213},  {0x019F, 0x019F, 1, 214},   {0x01A0, 0x01A4, 2, 1},
    {0x01A6, 0x01A6, 1, 218},  {0x01A7, 0x01A7, 1, 1},     {0x01A9, 0x01A9, 1, 218},
    {0x01AC, 0x01AC, 1, 1},    {0x01AE, 0x01AE, 1, 218},   {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 1, 217},  {0x01B3, 0x01B5, 2, 1},     {0x01B7, 0x01B7, 1, 219},
    {0x01B8, 0x01B8, 1, 1},    {0x01BC, 0x01BC, 1, 1},     {0x01C4, 0x01C4, 1, 2},
    {0x01C5, 0x01C5, 1, 1},    {0x01C7, 0x01C7, 1, 2},     {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 1, 2},    {0x01CB, 0x01DB, 2, 1},     {0x01DE, 0x01EE, 2, 1},
    {0x01F1, 0x01F1, 1, 2},    {0x01F2, 0x01F4, 2, 1},     {0x01F6, 0x01F6, 1, -97},
    {0x01F7, 0x01F7, 1, -56},  {0x01F8, 0x021E, 2, 1},     {0x0220, 0x0220, 1, -130},
    {0x0222, 0x0232, 2, 1},    {0x023A, 0x023A, 1, 10795}, {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, 1, -163}, {0x023E, 0x023E, 1, 10792}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, 1, -195}, {0x0244, 0x0244, 1, 69},    {0x0245, 0x0245, 1, 71},
    {0x0246, 0x024E, 2, 1},    {0x0370, 0x0372, 2, 1},     {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 1, 116},  {0x0386, 0x0386, 1, 38},    {0x0388, 0x038A, 1, 37},
    {0x038C, 0x038C, 1, 64},   {0x038E, 0x038F, 1, 63},    {0x0391, 0x03A1, 1, 32},
    {0x03A3, 0x03AB, 1, 32},   {0x03C2, 0x03C2, 1, 1},     {0x03CF, 0x03CF, 1, 8},
    {0x03D0, 0x03D0, 1, -30},  {0x03D1, 0x03D1, 1, -25},   {0x03D5, 0x03D5, 1, -15},
    {0x03D6, 0x03D6, 1, -22},  {0x03D8, 0x03EE, 2, 1},     {0x03F0, 0x03F0, 1, -54},
    {0x03F1, 0x03F1, 1, -48},  {0x03F4, 0x03F4, 1, -60},   {0x03F5, 0x03F5, 1, -64},
    {0x03F7, 0x03F7, 1, 1},    {0x03F9, 0x03F9, 1, -7},    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, -130}, {0x0400, 0x040F, 1, 80},    {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},    {0x048A, 0x04BE, 2, 1},     {0x04C0, 0x04C0, 1, 15},
    {0x04C1, 0x04CD, 2, 1},    {0x04D0, 0x052E, 2, 1},     {0x1E00, 0x1E94, 2, 1},
    {0x1E9B, 0x1E9B, 1, -58},  {0x1E9E, 0x1E9E, 1, -7615}, {0x1EA0, 0x1EFE, 2, 1},
    {0xA640, 0xA66C, 2, 1},    {0xA680, 0xA69A, 2, 1},
};

// Both ends are included. Tables of these are searched by `in`, so they must be sorted by `first`
// and must not overlap.
struct Range {
    char32_t first;
    char32_t last;
};

// Nothing of its own on a terminal: combining marks of the common scripts, the zero-width
// space, joiners and direction marks, variation selectors, the byte-order mark.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

// Two columns: East Asian wide and full-width characters, and the emoji blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool in(std::span<const Range> ranges, char32_t c) {
    // Finds the first range that starts after `c`; only the one before it can hold `c`. For 0x05C0
    // that is 0x05BF to 0x05BF, which ends too early, so the answer is no.
    const auto it = std::ranges::upper_bound(ranges, c, {}, &Range::first);
    return it != ranges.begin() && c <= std::prev(it)->last;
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
    // Enough for valid input; a replaced byte takes three, so the string may still have to grow.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = sequence_length(bytes);
        if (n == 0) {
            out += kReplacement;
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
        // The test for a next unit stands before the read of it, so a high surrogate at the very
        // end counts as lone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Steps over the low half, which would be taken for a lone surrogate on the next turn.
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
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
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
    // Empty or all blanks. Without this return, substr would be called with npos and throw.
    if (first == text.npos) return {};
    // The result is a view into `text` and lives no longer than its characters do. Line breaks are
    // not trimmed.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
    // Made valid before it is measured, because replacements lengthen the text and the limit is
    // for the result.
    std::string out = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    if (out.size() <= max_bytes) return out;
    // out[end] is the first byte to be dropped, and it exists since the text is longer than the
    // limit. For "аб" (D0 B0 D0 B1) and a limit of 3 it is B1, a continuation byte, so the cut
    // moves back to 2 and leaves "а".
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
        // Checked while text is still left, so exactly `max_chars` characters get no "…". An
        // escape such as "\x1b" counts as the one character it stands for, not as four.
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

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this is room enough.
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t c) { out += c; });
    return out;
}

std::string utf8_from_code_points(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bad values are replaced here because append_code_point would encode them as they are.
    for (const char32_t c : text)
        append_code_point(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
    return out;
}

char32_t fold_case(char32_t c) {
    // The first run that starts after `c`; the one before it is the only candidate.
    const auto run = std::ranges::upper_bound(kFoldRuns, c, {}, &FoldRun::first);
    if (run == std::ranges::begin(kFoldRuns)) return c;
    const FoldRun& r = *std::prev(run);
    if (c > r.last || (c - r.first) % static_cast<char32_t>(r.step) != 0) return c;
    // Signed arithmetic for the negative deltas: 0x1E9E - 7615 = 0x00DF.
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// The result may differ in length from `text`: U+023A has two bytes and folds to U+2C65, which has
// three. Invalid bytes come out as U+FFFD.
std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t c) { append_code_point(out, fold_case(c)); });
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for_each_code_point(text, [&](char32_t c) {
        // Leaves the lambda only: the walk goes on with the next code point.
        if (in(kZeroWidth, c)) return;
        width += in(kWide, c) ? 2 : 1;
    });
    return width;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string tells the library that the text is UTF-8; plain chars would be read in
    // the system's own narrow encoding on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace talmira
