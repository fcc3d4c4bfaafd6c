#include "core/content_kind.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talmira {
namespace {

// Random heads must pass both tests. Compressed data (deflate, JPEG scan data, zstd) measures
// above 7.99 bits per byte over 64 KiB, so entropy alone cannot tell it from encrypted data;
// what gives it away is that some byte values come up more often than others, by more than
// chance would have it over 64 KiB, which the chi-square test sees and which encrypted output
// never shows. Over kContentRandomMinBytes or more, a chi-square below its critical value
// already means an entropy above about 7.94 bits (it falls short of 8 by about
// chi-square / (2 n ln 2)): the entropy floor would decide only for shorter heads, were that
// minimum ever lowered, and it says in the usual unit what random means here.
constexpr double kRandomMinEntropyBits = 7.9;

// The critical value of the chi-square distribution with 255 degrees of freedom (256 byte
// values, their counts summing to the bytes looked at) at p = 0.001, which that distribution
// exceeds with probability 0.001: uniformly random bytes stay below it 999 times in 1000, so
// one encrypted file in a thousand is missed.
constexpr double kChiSquareCritical255 = 330.52;

// A byte value counted this often, however the rest of the head turns out, puts the chi-square
// statistic at or above its critical value: the counts of the other 255 values must fall short
// of the even share by as much in all as this one is over it, which adds at least 1/255 of
// this one's part, and the even share is at most 256 (at 64 KiB). The smallest such count,
// 547, is reached within a few KiB by text (a sixth of which is spaces) and by databases and
// documents full of zeros, which need not be counted further.
constexpr std::uint32_t kNeverRandomCount = [] {
    std::uint32_t count = kContentHeadBytes / 256;
    const auto over = [&] { return static_cast<double>(count - kContentHeadBytes / 256); };
    while (over() * over() / 255 < kChiSquareCritical255) ++count;
    return count;
}();
static_assert(kNeverRandomCount == 547);

// How often the counts are looked at for a value counted kNeverRandomCount times, and until
// when: content whose counts are still that even at 16 KiB is compressed or encrypted, and is
// counted to the end without looking again, since each look costs what counting a few hundred
// bytes does.
constexpr std::size_t kCountCheckBytes = 4096;
constexpr std::size_t kCountCheckedUntil = 16384;

bool starts_with(std::span<const std::uint8_t> header, std::string_view magic) {
    return header.size() >= magic.size() &&
           std::memcmp(header.data(), magic.data(), magic.size()) == 0;
}

std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// An ISO base media file starts with a box: a big-endian 32-bit size, then the four letters of
// its type. Newer files open with `ftyp`; older QuickTime ones go straight to their movie,
// their media data, or padding. A size of 0 (to the end of the file) or 1 (a 64-bit size
// follows) is allowed for those; any other size is at least the box's own 8 bytes.
bool is_media_box(std::span<const std::uint8_t> header) {
    if (header.size() < 8) return false;
    const std::uint32_t size = big_endian_32(header);
    const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
    if (type == "ftyp") return size >= 8;
    return (type == "moov" || type == "mdat" || type == "wide" || type == "free") &&
           (size == 0 || size == 1 || size >= 8);
}

ContentKind magic_kind(std::span<const std::uint8_t> header) {
    using namespace std::string_view_literals;
    struct Magic {
        std::string_view bytes;
        ContentKind kind;
    };
    static constexpr Magic kMagics[] = {
        {"%PDF-"sv, ContentKind::pdf},
        {"PK\x03\x04"sv, ContentKind::zip},
        {"PK\x05\x06"sv, ContentKind::zip},  // an archive with no entries
        {"PK\x07\x08"sv, ContentKind::zip},  // the first part of a split archive
        {"\xFF\xD8\xFF"sv, ContentKind::jpeg},
        {"\x89PNG\r\n\x1A\n"sv, ContentKind::png},
        {"GIF87a"sv, ContentKind::gif},
        {"GIF89a"sv, ContentKind::gif},
        {"7z\xBC\xAF\x27\x1C"sv, ContentKind::seven_zip},
        {"Rar!\x1A\x07\x00"sv, ContentKind::rar},
        {"Rar!\x1A\x07\x01\x00"sv, ContentKind::rar},
        {"\x1F\x8B\x08"sv, ContentKind::gzip},  // deflate, the only method gzip defines
        {"\xFD"
         "7zXZ\x00"sv,
         ContentKind::xz},
        {"\x28\xB5\x2F\xFD"sv, ContentKind::zstd},
        {"SQLite format 3\x00"sv, ContentKind::sqlite},
    };
    for (const auto& m : kMagics)
        if (starts_with(header, m.bytes)) return m.kind;
    return is_media_box(header) ? ContentKind::mp4 : ContentKind::unknown;
}

// The check of text is a state machine over bytes, one state per place in a UTF-8 sequence
// (and one for "not text"), each lead byte's bounds on the byte after it ruling out overlong
// forms, the surrogates (ED A0..BF) and anything past U+10FFFF. Its table is held as one
// 64-bit row per byte value, the next state from each state in six bits at six times that
// state's number, so that each step is a load that does not wait on the one before and one
// shift: no branch a mix of letters, spaces and line breaks would mispredict.
enum Utf8State : std::uint8_t {
    between = 0,  // between characters: where text may end
    not_text,
    one_more,  // continuation bytes of 80..BF still to come: one, two or three
    two_more,
    three_more,
    after_e0,  // the first continuation after E0: A0..BF
    after_ed,  // after ED: 80..9F
    after_f0,  // after F0: 90..BF
    after_f4,  // after F4: 80..8F
    kUtf8States,
};

// Tab, LF, FF and CR: the control characters text files hold.
constexpr bool is_text_control(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D;
}

constexpr Utf8State next_state(Utf8State state, std::uint8_t b) {
    const bool continuation = b >= 0x80 && b <= 0xBF;
    switch (state) {
        case between:
            if (b < 0x20) return is_text_control(b) ? between : not_text;
            if (b < 0x80) return between;
            if (b >= 0xC2 && b <= 0xDF) return one_more;
            if (b == 0xE0) return after_e0;
            if (b == 0xED) return after_ed;
            if (b >= 0xE1 && b <= 0xEF) return two_more;
            if (b == 0xF0) return after_f0;
            if (b >= 0xF1 && b <= 0xF3) return three_more;
            if (b == 0xF4) return after_f4;
            return not_text;
        case one_more:
            return continuation ? between : not_text;
        case two_more:
            return continuation ? one_more : not_text;
        case three_more:
            return continuation ? two_more : not_text;
        case after_e0:
            return b >= 0xA0 && b <= 0xBF ? one_more : not_text;
        case after_ed:
            return b >= 0x80 && b <= 0x9F ? one_more : not_text;
        case after_f0:
            return b >= 0x90 && b <= 0xBF ? two_more : not_text;
        case after_f4:
            return b >= 0x80 && b <= 0x8F ? two_more : not_text;
        default:
            return not_text;
    }
}

constexpr unsigned kStateBits = 6;
static_assert(kUtf8States * kStateBits <= 64);
constexpr std::uint64_t kBetween = between * kStateBits;
constexpr std::uint64_t kNotText = not_text * kStateBits;

constexpr std::array<std::uint64_t, 256> kUtf8Rows = [] {
    std::array<std::uint64_t, 256> rows{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned from = 0; from < kUtf8States; ++from)
            rows[b] |= std::uint64_t{next_state(static_cast<Utf8State>(from),
                                                static_cast<std::uint8_t>(b)) *
                                     kStateBits}
                       << (from * kStateBits);
    return rows;
}();

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Whether the eight bytes at `bytes` are all printable ASCII, which leaves the state between
// characters as it is.
bool printable_ascii(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    // A byte's top bit is set when it is 0x80 or more, or below 0x20 (then 0x20 less wraps).
    return ((word | ((word - kEveryByte * 0x20) & ~word)) & (kEveryByte * 0x80)) == 0;
}

constexpr std::uint64_t utf8_step(std::uint64_t state, std::uint8_t b) {
    // An x86 shift looks at the low six bits of its count only, so the mask costs nothing.
    return kUtf8Rows[b] >> (state & 63);
}

constexpr std::size_t kTextChunk = 16;

// Whether the chunk at `bytes` leaves `state` as it is: most text is ASCII, which passes a
// chunk at a time between characters.
bool plain_chunk(const std::uint8_t* bytes, std::uint64_t state) {
    return (state & 63) == kBetween && printable_ascii(bytes) && printable_ascii(bytes + 8);
}

std::uint64_t check_utf8(const std::uint8_t* bytes, std::size_t n, std::uint64_t state) {
    std::size_t i = 0;
    for (; i + kTextChunk <= n; i += kTextChunk) {
        if (plain_chunk(bytes + i, state)) continue;
        for (std::size_t j = i; j < i + kTextChunk; ++j) state = utf8_step(state, bytes[j]);
        if ((state & 63) == kNotText) return state;
    }
    for (; i < n; ++i) state = utf8_step(state, bytes[i]);
    return state;
}

// Each step waits on the one before, so a long block is checked as two halves at once, the
// second from the first character that starts in it. Where the first half ends between
// characters, the second half's state is the whole block's; where it does not, the block is
// not text, since the second half starts with no continuation byte (or with a fourth one in a
// row, which no text has either).
std::uint64_t check_utf8_in_halves(const std::uint8_t* bytes, std::size_t n, std::uint64_t state) {
    std::size_t half = n / 2;
    for (int k = 0; k < 3 && (bytes[half] & 0xC0) == 0x80; ++k) ++half;
    const std::uint8_t* second = bytes + half;
    const std::size_t both = std::min(half, n - half);
    std::uint64_t other = kBetween;
    std::size_t i = 0;
    for (; i + kTextChunk <= both; i += kTextChunk) {
        const bool first_plain = plain_chunk(bytes + i, state);
        const bool second_plain = plain_chunk(second + i, other);
        if (!first_plain && !second_plain) {
            for (std::size_t j = i; j < i + kTextChunk; ++j) {
                state = utf8_step(state, bytes[j]);
                other = utf8_step(other, second[j]);
            }
        } else if (!first_plain) {
            for (std::size_t j = i; j < i + kTextChunk; ++j) state = utf8_step(state, bytes[j]);
        } else if (!second_plain) {
            for (std::size_t j = i; j < i + kTextChunk; ++j) other = utf8_step(other, second[j]);
        }
        if ((state & 63) == kNotText || (other & 63) == kNotText) return kNotText;
    }
    state = check_utf8(bytes + i, half - i, state);
    if ((state & 63) != kBetween) return kNotText;
    return check_utf8(second + i, n - half - i, other);
}

// Blocks shorter than this (a read of a few bytes from a share) are checked from the start
// only: halving them saves less than finding their middle costs.
constexpr std::size_t kHalvedTextBytes = 256;

}  // namespace

std::string_view content_kind_word(ContentKind kind) {
    switch (kind) {
        case ContentKind::unknown:
            break;
        case ContentKind::pdf:
            return "pdf";
        case ContentKind::zip:
            return "zip";
        case ContentKind::jpeg:
            return "jpeg";
        case ContentKind::png:
            return "png";
        case ContentKind::gif:
            return "gif";
        case ContentKind::mp4:
            return "mp4";
        case ContentKind::seven_zip:
            return "7z";
        case ContentKind::rar:
            return "rar";
        case ContentKind::gzip:
            return "gzip";
        case ContentKind::xz:
            return "xz";
        case ContentKind::zstd:
            return "zstd";
        case ContentKind::sqlite:
            return "sqlite";
        case ContentKind::text:
            return "text";
    }
    return "unknown";
}

void ContentSniffer::feed(std::span<const std::byte> block) {
    // An empty block may have no bytes at all behind it, not even a place for memcpy to copy
    // nothing from.
    if (block.empty() || seen_ >= kContentHeadBytes) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    const std::size_t n = std::min(block.size(), kContentHeadBytes - seen_);
    if (seen_ < kHeaderBytes) {
        const std::size_t take = std::min(n, kHeaderBytes - seen_);
        std::memcpy(header_.data() + seen_, bytes, take);
        if (seen_ + take == kHeaderBytes) {
            magic_ = magic_kind(header_);
            // A magic number settles the kind, so the rest need not be read as text; but for a
            // media box, which four letters tell and text can beat (see facts()).
            if (magic_ != ContentKind::unknown && magic_ != ContentKind::mp4) text_ = false;
        }
    }
    count(bytes, n);
    if (text_) check_text(bytes, n);
    seen_ += n;
}

void ContentSniffer::count(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t at = seen_; n > 0 && could_be_random_;) {
        const std::size_t m = std::min(n, kCountCheckBytes - at % kCountCheckBytes);
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4) {
            ++counts_[0][bytes[i]];
            ++counts_[1][bytes[i + 1]];
            ++counts_[2][bytes[i + 2]];
            ++counts_[3][bytes[i + 3]];
        }
        for (; i < m; ++i) ++counts_[0][bytes[i]];
        bytes += m;
        n -= m;
        at += m;
        if (at % kCountCheckBytes == 0 && at <= kCountCheckedUntil) {
            std::uint32_t most = 0;
            for (std::size_t value = 0; value < 256; ++value)
                most = std::max(most, counts_[0][value] + counts_[1][value] + counts_[2][value] +
                                          counts_[3][value]);
            could_be_random_ = most < kNeverRandomCount;
        }
    }
}

void ContentSniffer::check_text(const std::uint8_t* bytes, std::size_t n) {
    const std::uint64_t state = n < kHalvedTextBytes ? check_utf8(bytes, n, utf8_state_)
                                                     : check_utf8_in_halves(bytes, n, utf8_state_);
    utf8_state_ = static_cast<std::uint8_t>(state & 63);
    if (utf8_state_ == kNotText) text_ = false;
}

bool ContentSniffer::random() const {
    if (seen_ < kContentRandomMinBytes || !could_be_random_) return false;
    std::array<double, 256> counts;
    for (std::size_t value = 0; value < 256; ++value)
        counts[value] = static_cast<double>(counts_[0][value] + counts_[1][value] +
                                            counts_[2][value] + counts_[3][value]);
    const double n = static_cast<double>(seen_);
    const double expected = n / 256.0;
    double chi_square = 0.0;
    for (const double c : counts) chi_square += (c - expected) * (c - expected) / expected;
    // Most heads fail here, before the logarithms are taken.
    if (chi_square >= kChiSquareCritical255) return false;
    // No count of a head that passed reaches kNeverRandomCount (see there), so c log2 c comes
    // from a table made once rather than from 256 logarithms per file.
    static const auto kCLogC = [] {
        std::array<double, kNeverRandomCount> table{};
        for (std::size_t c = 1; c < table.size(); ++c)
            table[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        return table;
    }();
    double sum_c_log_c = 0.0;
    for (const double c : counts) sum_c_log_c += kCLogC[static_cast<std::size_t>(c)];
    return std::log2(n) - sum_c_log_c / n >= kRandomMinEntropyBits;
}

ContentFacts ContentSniffer::facts() const {
    ContentFacts facts;
    facts.kind = seen_ >= kHeaderBytes
                     ? magic_
                     : magic_kind(std::span<const std::uint8_t>(header_.data(), seen_));
    // A sequence still open at the end is cut by the edge of the bytes looked at, when they
    // stop there; at the end of a shorter file it is a truncated one, which text does not end
    // with.
    const bool text = text_ && seen_ > 0 && (utf8_state_ == kBetween || seen_ == kContentHeadBytes);
    // The four letters of a media box's type may stand in a text just where they would in a
    // box ("The free software..."), but a real box's size and contents are never text.
    if (text && (facts.kind == ContentKind::unknown || facts.kind == ContentKind::mp4))
        facts.kind = ContentKind::text;
    facts.random = random();
    return facts;
}

ContentFacts sniff_content(std::span<const std::byte> head) {
    ContentSniffer sniffer;
    sniffer.feed(head);
    return sniffer.facts();
}

std::int64_t facts_code(ContentFacts facts) {
    return std::int64_t{static_cast<std::uint8_t>(facts.kind)} * 2 + (facts.random ? 1 : 0);
}

std::optional<ContentFacts> facts_from_code(std::int64_t code) {
    if (code < 0 || code / 2 > static_cast<std::uint8_t>(ContentKind::text)) return std::nullopt;
    return ContentFacts{static_cast<ContentKind>(code / 2), code % 2 == 1};
}

bool looks_encrypted_change(ContentFacts before, ContentFacts after) {
    // Content that was random already (an xz archive, some media) looks no different once
    // encrypted, and is never taken for encrypted.
    return before.kind != ContentKind::unknown && !before.random &&
           after.kind == ContentKind::unknown && after.random;
}

}  // namespace talmira
