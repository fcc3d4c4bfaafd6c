/*
 * Checks that a file's format is named from its opening bytes, and that those bytes are called
 * random when their values are spread as evenly as encrypted data. Small builders put together
 * sample files by hand, with zlib, with SQLite or with command-line tools, and pair each with the
 * facts it must give. expect_facts then runs such a list twice over: through sniff_content in one
 * call, and through a ContentSniffer fed in blocks, which must agree. Seeded generators and a
 * fixed salt keep the built samples repeatable; one test draws fresh system randomness and so
 * allows a few misses. The remaining tests pin the stored codes and words, and the rule that
 * compares facts before and after a change.
 */
#include "core/content_kind.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/random.h"
#include "temp_dir.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Bytes = std::vector<std::byte>;

// A plain literal turned into a string_view ends at its first NUL, so content with a zero byte
// inside must come as a string_view with its length given. Without the 13, "GIF87a\x02\0..." would
// shrink to 7 bytes.
Bytes bytes(std::string_view text) {
    Bytes out(text.size());
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return out;
}

// The left side is taken by value, so in a chain such as a + b + c the temporary is passed along
// and appended to, while each right side is copied in.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeated(char c, std::size_t n) {
    return Bytes(n, static_cast<std::byte>(c));
}

// Keeps the low 8 bits of each 64-bit draw. Runs from one seed share their beginning: n - 1 bytes
// are the first n - 1 of n bytes, which lets a test change the length alone.
Bytes pseudo_random(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::byte>(random());
    return out;
}

// The casts to std::byte keep the low 8 bits, so 0x0201 comes out as 01 02.
Bytes le16(std::uint16_t v) {
    return {static_cast<std::byte>(v), static_cast<std::byte>(v >> 8)};
}
Bytes le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}
// PNG lengths and checksums and ISO media box sizes are stored high byte first: 256 gives 00 00 01
// 00.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::byte>(v >> 24), static_cast<std::byte>(v >> 16),
            static_cast<std::byte>(v >> 8), static_cast<std::byte>(v)};
}

// Russian-looking prose: words of Cyrillic syllables, the common ones far more often than the
// rare, in sentences and paragraphs, as plain text compresses. Only mt19937_64's own output is
// used, so it is the same text on every platform.
std::string prose(std::size_t min_bytes) {
    static constexpr std::string_view kConsonants[] = {"б", "в", "г", "д", "ж", "з", "к",
                                                       "л", "м", "н", "п", "р", "с", "т",
                                                       "ф", "х", "ц", "ч", "ш", "щ"};
    static constexpr std::string_view kVowels[] = {"а", "е", "и", "о", "у",
                                                   "ы", "э", "ю", "я", "ё"};
    std::mt19937_64 random(1);
    // Gives 0 to n - 1, and n must not be 0, as it is the divisor.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<std::string> words(3000);
    for (auto& w : words) {
        // Since C++17 the right side of += is evaluated before the left, so the vowel is drawn
        // before the consonant with each compiler. Splitting or reordering these picks would
        // change the whole text that follows. A word has 1 to 4 syllables, and half the words get
        // a closing consonant.
        for (std::size_t syllables = 1 + pick(4); syllables > 0; --syllables)
            (w += kConsonants[pick(std::size(kConsonants))]) += kVowels[pick(std::size(kVowels))];
        if (pick(2) == 1) w += kConsonants[pick(std::size(kConsonants))];
    }
    std::string text;
    // The length is looked at only between paragraphs, so the text has at least min_bytes and
    // usually somewhat more.
    while (text.size() < min_bytes) {
        for (std::size_t sentences = 3 + pick(5); sentences > 0; --sentences) {
            for (std::size_t n = 5 + pick(11), i = 0; i < n; ++i) {
                if (i > 0) text += ' ';
                // The inner pick draws an upper limit and the outer one an index up to it, which
                // favours low indexes: word 0 comes up about once in 350 picks, word 2999 once in
                // 9 million. The + 1 keeps the outer divisor above 0, and the index still stays
                // below words.size().
                text += words[pick(pick(words.size()) + 1)];
            }
            text += ". ";
        }
        // Turns the space after the paragraph's last full stop into the line break. There are at
        // least three sentences, so the text is never empty here.
        text.back() = '\n';
    }
    return text;
}

// Enough prose that its compressed forms fill the bytes looked at.
const std::string& long_prose() {
    // Built on the first call and kept until the program ends, so callers may hold the reference,
    // and SQLite may read from the text without a copy.
    static const std::string text = prose(400'000);
    return text;
}

// zlib's deflate of `text`: with `window_bits` 15 + 16 a gzip file, with -15 the bare stream.
Bytes deflated(std::string_view text, int window_bits) {
    // The zeroed struct leaves the allocator callbacks null, which makes zlib use its own;
    // deflateInit2 reads them, so they must be set before it.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound needs the initialised stream. Its upper limit is what lets the single Z_FINISH
    // call below end the stream; with a smaller buffer deflate would stop early and not return
    // Z_STREAM_END.
    Bytes out(deflateBound(&z, static_cast<uLong>(text.size())));
    // next_in is not const in zlib's default interface, but deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the upper limit to the bytes written; zeros left at the end would
    // become part of the sample.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The length counts the data alone, while the checksum covers the type and the data. IHDR with its
// 13 bytes of data states 13 and takes 25 bytes in all.
Bytes png_chunk(std::string_view type, const Bytes& data) {
    const Bytes typed = bytes(type) + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + typed +
           be32(static_cast<std::uint32_t>(crc));
}

// A 256 x 256 RGB picture, a gradient with noise on it, as a PNG file.
Bytes png_picture() {
    constexpr std::uint32_t kSide = 256;
    std::mt19937_64 random(3);
    std::string rows;
    for (std::uint32_t y = 0; y < kSide; ++y) {
        // PNG puts a filter byte before each row, so a row is 1 + 256 * 3 = 769 bytes.
        rows += '\0';  // no filter
        // The cast keeps the low 8 bits, so 255 + 23 wraps round to 22. The noise has 24 values,
        // about 4.6 bits for each channel byte, so deflate cannot bring the 196,608 channel bytes
        // much below 112,000. That is enough for compressed data to fill the bytes looked at.
        for (std::uint32_t x = 0; x < kSide; ++x)
            for (const std::uint32_t channel : {x, y, (x + y) / 2})
                rows += static_cast<char>(channel + random() % 24);
    }
    // After width and height come 8 bits a channel, colour type 2 for RGB, and zeros for
    // compression, filter and interlace methods. The length 5 keeps those zeros in the literal.
    const Bytes header = be32(kSide) + be32(kSide) + bytes(std::string_view("\x08\x02\0\0\0", 5));
    return bytes("\x89PNG\r\n\x1A\n") + png_chunk("IHDR", header) +
           png_chunk("IDAT", deflated(rows, 15)) + png_chunk("IEND", {});
}

// A ZIP archive of one stored file, as the format lays it out: the local header and the data,
// the central directory, its end.
Bytes stored_zip(std::string_view name, std::string_view content) {
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto name_size = static_cast<std::uint16_t>(name.size());
    // These 26 bytes stand alike in the local header and in the central directory, so they are
    // built once. A stored file is not compressed, hence the same size twice.
    const Bytes fields = le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) +
                         le32(size) + le32(size) + le16(name_size) + le16(0);
    const Bytes local = bytes("PK\x03\x04") + fields + bytes(name) + bytes(content);
    // The last le32(0) is where the local header starts: the archive's only file lies at offset 0.
    const Bytes central = bytes("PK\x01\x02") + le16(20) + fields + le16(0) + le16(0) + le16(0) +
                          le32(0) + le32(0) + bytes(name);
    // One entry on this disk and one in all, then the directory's size and its offset. The offset
    // is local.size(), because the directory follows straight after the local header, name and
    // data.
    return local + central + bytes(std::string_view("PK\x05\x06\0\0\0\0", 8)) + le16(1) + le16(1) +
           le32(static_cast<std::uint32_t>(central.size())) +
           le32(static_cast<std::uint32_t>(local.size())) + le16(0);
}

Bytes read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators skip no white space, and a file that cannot be opened gives no bytes.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes(text);
}

// A database as SQLite writes it, a table of prose in it.
Bytes sqlite_database() {
    TempDir tmp;
    const fs::path file = tmp / "notes.sqlite3";
    sqlite3* db = nullptr;
    // sqlite3_open takes its file name as UTF-8 on Windows too, whatever the system's own path
    // encoding is.
    EXPECT_EQ(sqlite3_open(path_to_utf8(file).c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO notes(body) VALUES (?)", -1, &insert, nullptr);
    const std::string& text = long_prose();
    // Writes 200 rows of 500 bytes, so the table's text alone is longer than the 64 KiB looked at.
    for (std::size_t at = 0; at + 500 <= 100'000; at += 500) {
        // SQLITE_STATIC promises that the text stays put, so SQLite makes no copy; long_prose
        // keeps that promise.
        sqlite3_bind_text(insert, 1, text.data() + at, 500, SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(insert);
    }
    // The order matters: sqlite3_close refuses with SQLITE_BUSY while a statement is still open,
    // and the file is read only after the connection is closed.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return read_all(file);
}

// A PDF whose pages hold their text deflated, one stream to a page, as PDF writers lay it out.
Bytes pdf_document() {
    const std::string& text = long_prose();
    Bytes pdf = bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // Runs on to twice the bytes looked at, so the head is filled with page objects and the file
    // goes on past its edge.
    for (std::size_t page = 1; pdf.size() < 2 * kContentHeadBytes; ++page) {
        // The remainder keeps the start below text.size() - 4000, so each slice is a full 4000
        // bytes. Every page is compressed by itself, so each stream brings its own header and code
        // tables.
        const Bytes stream = deflated(text.substr(page * 4000 % (text.size() - 4000), 4000), 15);
        pdf = pdf +
              bytes(std::to_string(page) + " 0 obj\n<< /Length " + std::to_string(stream.size()) +
                    " /Filter /FlateDecode >>\nstream\n") +
              stream + bytes("\nendstream\nendobj\n");
    }
    return pdf;
}

// An ISO media file's boxes: `type`, then its payload.
Bytes media_box(std::string_view type, const Bytes& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + bytes(type) + payload;
}

// The facts of `content` fed to a sniffer in blocks of the sizes given, over and over.
ContentFacts fed_in_blocks(const Bytes& content, const std::vector<std::size_t>& sizes) {
    ContentSniffer sniffer;
    for (std::size_t at = 0, i = 0; at < content.size(); ++i) {
        // The last block is cut to what is left. With blocks of kContentHeadBytes - 1, the second
        // one begins on the last byte looked at and runs over the edge.
        const std::size_t n = std::min(sizes[i % sizes.size()], content.size() - at);
        sniffer.feed(std::span(content).subspan(at, n));
        at += n;
    }
    return sniffer.facts();
}

// Comparing words makes a failed check readable. It loses nothing between the known kinds, as each
// has a word of its own.
std::string describe(ContentFacts f) {
    return std::string(content_kind_word(f.kind)) + (f.random ? ", random" : "");
}

struct Case {
    std::string name;
    Bytes content;
    ContentFacts expected;
};

// Each case whole, and fed as a file read may bring it: a byte at a time, in odd small
// blocks, in blocks that stop one byte short of the edge of the bytes looked at, and in a
// cycle of sizes with reads of nothing among them.
void expect_facts(const std::vector<Case>& cases) {
    const std::vector<std::vector<std::size_t>> feedings = {
        {1}, {7}, {kContentHeadBytes - 1}, {0, 1, 2, 3, 5, 8, 13, 21, 4096}};
    // EXPECT lets the other cases run on after a mismatch. The message shows the first block size,
    // so "0..." means the mixed cycle.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(sniff_content(c.content)), describe(c.expected)) << c.name;
        for (const auto& sizes : feedings)
            EXPECT_EQ(describe(fed_in_blocks(c.content, sizes)), describe(c.expected))
                << c.name << ", in blocks of " << sizes.front() << (sizes.size() > 1 ? "..." : "");
    }
}

// Leaving out `random` is a claim too: the content must not be called random.
constexpr ContentFacts facts(ContentKind kind, bool random = false) {
    return {kind, random};
}

// Codes already stored must keep their meaning, so a new kind takes a new number and the old ones
// stay. A code is the kind's value doubled, plus 1 when random: a random xz is 10 * 2 + 1 = 21.
// Each kind goes to its code and back both ways.
TEST(ContentKind, ValuesAndWordsStayAsStored) {
    const struct {
        ContentKind kind;
        int value;
        std::string_view word;
    } kinds[] = {
        {ContentKind::unknown, 0, "unknown"}, {ContentKind::pdf, 1, "pdf"},
        {ContentKind::zip, 2, "zip"},         {ContentKind::jpeg, 3, "jpeg"},
        {ContentKind::png, 4, "png"},         {ContentKind::gif, 5, "gif"},
        {ContentKind::mp4, 6, "mp4"},         {ContentKind::seven_zip, 7, "7z"},
        {ContentKind::rar, 8, "rar"},         {ContentKind::gzip, 9, "gzip"},
        {ContentKind::xz, 10, "xz"},          {ContentKind::zstd, 11, "zstd"},
        {ContentKind::sqlite, 12, "sqlite"},  {ContentKind::text, 13, "text"},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(static_cast<int>(k.kind), k.value) << k.word;
        EXPECT_EQ(content_kind_word(k.kind), k.word) << k.value;
        for (const bool random : {false, true}) {
            const ContentFacts f{k.kind, random};
            EXPECT_EQ(facts_code(f), k.value * 2 + (random ? 1 : 0)) << k.word;
            EXPECT_EQ(facts_from_code(facts_code(f)), f) << k.word;
        }
    }
    EXPECT_EQ(content_kind_word(static_cast<ContentKind>(200)), "unknown");
}

TEST(ContentKind, CodesOfNoKnownKindGiveNoFacts) {
    // The last valid code is 13 * 2 + 1 = 27, so 28 and 29 are the first past it. -1 halves to 0
    // in C++, and the lowest int64 halves to a number whose low byte is 0; either could pass for
    // `unknown` if the range were checked only after halving or narrowing.
    for (const std::int64_t code :
         {std::int64_t{-1}, std::int64_t{28}, std::int64_t{29}, std::int64_t{2 * 255},
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        EXPECT_EQ(facts_from_code(code), std::nullopt) << code;
}

TEST(ContentSniffer, KnowsFormatsByTheirOwnFirstBytes) {
    // Fills the rest of the head after a short header, to show that the kind and the randomness
    // are judged apart: a known format can be random too.
    const Bytes random_tail = pseudo_random(kContentHeadBytes, 11);
    const Bytes ftyp = media_box("ftyp", bytes("isom") + be32(0x200) + bytes("isomiso2avc1mp41"));
    // An ISO box size of 0 means "to the end of the file" and 1 means a 64-bit size follows, so
    // both are accepted, while 4 and 5 cannot even hold the 8-byte header. "The free software..."
    // has "free" at offset 4, so those letters alone must not decide. Some literals are split
    // because a hex escape takes in every hex digit after it: "\x04ftyp" would swallow the f. The
    // two cut magic numbers are no text either, as 0x89 cannot open a UTF-8 character and 0x1F is
    // a control.
    expect_facts({
        {"a PDF of deflated pages", pdf_document(), facts(ContentKind::pdf)},
        {"a PDF whose streams are plain text", bytes("%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"),
         facts(ContentKind::pdf)},
        {"a ZIP archive with one stored file", stored_zip("readme.txt", "Привет"),
         facts(ContentKind::zip)},
        {"an empty ZIP archive",
         bytes(std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22)),
         facts(ContentKind::zip)},
        {"an EPUB book: a ZIP whose first file names the type",
         stored_zip("mimetype", "application/epub+zip"), facts(ContentKind::zip)},
        {"a JPEG's start of image and JFIF segment",
         bytes(std::string_view("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20)),
         facts(ContentKind::jpeg)},
        {"a PNG picture", png_picture(), facts(ContentKind::png)},
        {"a 1 x 1 GIF",
         bytes(std::string_view("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF!\xF9\x04\x01\0\0\0\0,"
                                "\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
                                43)),
         facts(ContentKind::gif)},
        {"an old GIF", bytes(std::string_view("GIF87a\x02\0\x02\0\x80\0\0", 13)),
         facts(ContentKind::gif)},
        {"an MP4 file: ftyp, then random-looking media data", ftyp + media_box("mdat", random_tail),
         facts(ContentKind::mp4, true)},
        {"a QuickTime movie with its movie box first",
         media_box("moov", media_box("mvhd", Bytes(100))), facts(ContentKind::mp4)},
        {"a QuickTime movie with padding, then media data of no stated size",
         media_box("wide", {}) + bytes(std::string_view("\0\0\0\0mdat", 8)) + Bytes(64),
         facts(ContentKind::mp4)},
        {"a QuickTime movie with a free box first", media_box("free", Bytes(24)),
         facts(ContentKind::mp4)},
        {"media data whose 64-bit size follows",
         bytes(std::string_view("\0\0\0\x01mdat", 8)) + Bytes(7) + bytes("\x40") + Bytes(64),
         facts(ContentKind::mp4)},
        {"a type box smaller than its own header",
         bytes(std::string_view("\0\0\0\x04"
                                "ftypisom",
                                12)),
         facts(ContentKind::unknown)},
        {"a free box smaller than its own header",
         bytes(std::string_view("\0\0\0\x05"
                                "free",
                                8)),
         facts(ContentKind::unknown)},
        {"text with the letters of a box where a box has them", bytes("The free software..."),
         facts(ContentKind::text)},
        {"a 7z archive", bytes(std::string_view("7z\xBC\xAF\x27\x1C\0\x04", 8)) + random_tail,
         facts(ContentKind::seven_zip, true)},
        {"a RAR 4 archive", bytes(std::string_view("Rar!\x1A\x07\0\xCF\x90\x73\0\0\x0D\0", 14)),
         facts(ContentKind::rar)},
        {"a RAR 5 archive",
         bytes(std::string_view("Rar!\x1A\x07\x01\0\x33\x92\xB5\xE5\x0A\x01", 14)),
         facts(ContentKind::rar)},
        {"gzip of prose, made with zlib", deflated(long_prose(), 15 + 16),
         facts(ContentKind::gzip)},
        {"an xz stream's header",
         bytes(std::string_view("\xFD"
                                "7zXZ\0\0\x04\xE6\xD6\xB4\x46",
                                12)),
         facts(ContentKind::xz)},
        {"a zstd frame's header", bytes(std::string_view("\x28\xB5\x2F\xFD\x24\x05\x29\0", 8)),
         facts(ContentKind::zstd)},
        {"a SQLite database", sqlite_database(), facts(ContentKind::sqlite)},
        {"a file cut inside its magic number", bytes("\x89PNG\r"), facts(ContentKind::unknown)},
        {"a one-byte file of a magic number's first byte", bytes("\x1F"),
         facts(ContentKind::unknown)},
    });
}

TEST(ContentSniffer, TextIsUtf8WithNoControlsButLineAndPageBreaks) {
    const std::string russian = "Резервная копия от 3 марта.\r\n\tВсё на месте.\f\n";
    // 65535 bytes of text, then one more character, which the edge of the bytes looked at
    // cuts after its first byte; a four-byte one begun two bytes short of the edge is cut too.
    const Bytes to_the_edge = repeated('a', kContentHeadBytes - 1);
    // A long block is read from its middle as well as from its start: characters at each
    // place around the middle of 300 bytes, and faults there.
    std::string emoji;
    while (emoji.size() < 300) emoji += "😀";
    std::vector<Case> middles;
    // Each leading ASCII byte shifts the borders of the four-byte characters by one, so a jump
    // into the middle meets them at different places.
    for (std::size_t ascii = 0; ascii < 4; ++ascii)
        middles.push_back({"four-byte characters after " + std::to_string(ascii) + " ASCII",
                           repeated('a', ascii) + bytes(emoji), facts(ContentKind::text)});
    // Puts `middle` at offset 148 of 300 bytes, so its third byte is byte 150, the first of the
    // second half. In "a\xD0\x61" the lead byte ends the first half and the letter that breaks it
    // opens the second. `middle` may have at most 152 bytes, or the count after it would wrap. The
    // letter is spelt \x61 because "\xD0a" would read as one escape.
    const auto around_the_middle = [](std::string_view middle) {
        return repeated('a', 150 - 2) + bytes(middle) + repeated('a', 150 - middle.size() + 2);
    };
    middles.insert(
        middles.end(),
        {
            {"a lone continuation byte in the middle", around_the_middle("aa\x80"),
             facts(ContentKind::unknown)},
            {"a character cut in the middle", around_the_middle("a\xD0\x61"),
             facts(ContentKind::unknown)},
            {"a four-byte character, then a continuation byte, in the middle",
             around_the_middle("\xF0\x9F\x98\x80\x80"), facts(ContentKind::unknown)},
            {"Cyrillic across the middle", around_the_middle("aЖж"), facts(ContentKind::text)},
        });
    expect_facts(middles);
    // Several cases sit on both sides of a UTF-8 limit: ED 9F BF is U+D7FF and ED A0 80 the first
    // surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 one past it; after E0 the second byte
    // must be at least A0, as Hindi has it. A character cut by the file's own end is a fault, but
    // one cut by the edge is not, since its other bytes lie beyond what is read. A format's magic
    // number wins over text.
    expect_facts({
        {"Russian text", bytes(russian), facts(ContentKind::text)},
        {"Russian prose over the bytes looked at", bytes(long_prose()), facts(ContentKind::text)},
        {"text after a byte-order mark", bytes("\xEF\xBB\xBF" + russian), facts(ContentKind::text)},
        {"a byte-order mark alone", bytes("\xEF\xBB\xBF"), facts(ContentKind::text)},
        {"one line break", bytes("\n"), facts(ContentKind::text)},
        {"four-byte characters", bytes("готово 😀"), facts(ContentKind::text)},
        {"Hindi, whose letters open with E0", bytes("नमस्ते"), facts(ContentKind::text)},
        {"the flag of Scotland, spelt with tag characters",
         bytes("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),
         facts(ContentKind::text)},
        {"the last code point", bytes("\xF4\x8F\xBF\xBF"), facts(ContentKind::text)},
        {"the last code point before the surrogates", bytes("\xED\x9F\xBF"),
         facts(ContentKind::text)},
        {"a DEL, which is no C0 control", bytes("a\x7F"), facts(ContentKind::text)},
        {"an empty file", {}, facts(ContentKind::unknown)},
        {"text with a NUL in it", bytes("Резерв") + Bytes(1) + bytes("копия"),
         facts(ContentKind::unknown)},
        {"an escape sequence", bytes("\x1B[31mошибка\x1B[0m"), facts(ContentKind::unknown)},
        {"a vertical tab", bytes("a\vb"), facts(ContentKind::unknown)},
        {"Latin-1", bytes("caf\xE9"), facts(ContentKind::unknown)},
        {"Windows-1251", bytes("\xD0\xE5\xE7\xE5\xF0\xE2"), facts(ContentKind::unknown)},
        {"UTF-16 with its byte-order mark", bytes(std::string_view("\xFF\xFE\x20\x04\x35\x04", 6)),
         facts(ContentKind::unknown)},
        {"an overlong slash", bytes("a\xC0\xAF"), facts(ContentKind::unknown)},
        {"an overlong three-byte form", bytes("\xE0\x80\xAF"), facts(ContentKind::unknown)},
        {"an overlong four-byte form", bytes("\xF0\x8F\xBF\xBF"), facts(ContentKind::unknown)},
        {"a surrogate", bytes("\xED\xA0\x80"), facts(ContentKind::unknown)},
        {"past the last code point", bytes("\xF4\x90\x80\x80"), facts(ContentKind::unknown)},
        {"a byte no UTF-8 has", bytes("a\xF5\x80\x80\x80"), facts(ContentKind::unknown)},
        {"a lone continuation byte", bytes("a\x80"), facts(ContentKind::unknown)},
        {"a sequence broken by ASCII", bytes("\xD0z"), facts(ContentKind::unknown)},
        {"a short file ending inside a character", bytes("Резерв\xD0"),
         facts(ContentKind::unknown)},
        {"a character cut by the edge of the bytes looked at", to_the_edge + bytes("Ж"),
         facts(ContentKind::text)},
        {"a four-byte character cut by the edge", repeated('a', kContentHeadBytes - 2) + bytes("😀"),
         facts(ContentKind::text)},
        {"binary past the edge", repeated('a', kContentHeadBytes) + Bytes(100, std::byte{0xFF}),
         facts(ContentKind::text)},
        {"a NUL as the last byte looked at", to_the_edge + Bytes(1), facts(ContentKind::unknown)},
        {"text that starts as a PDF does", bytes("%PDF-1.4 is the version"),
         facts(ContentKind::pdf)},
    });
}

#if !defined(_WIN32)
// What `command` writes given `input` on its standard input.
Bytes through(const std::string& command, const Bytes& input) {
    TempDir tmp;
    const fs::path in = tmp / "in", out = tmp / "out";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size()));
    // The quotes let the paths hold spaces. `command` itself is left open to the shell, so it can
    // carry its own arguments.
    const std::string line = command + " < '" + in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return read_all(out);
}
#endif

TEST(ContentSniffer, RandomWhenTheBytesAreEvenlySpreadAsEncryptedOutputIs) {
    const Bytes text = bytes(long_prose());
    // The pair at the limit uses one seed, so the second sample is the first without its last byte
    // and only the length can change the answer. The pairs with zeros show that nothing past the
    // edge counts, in either direction.
    std::vector<Case> cases = {
        {"64 KiB of mt19937_64", pseudo_random(kContentHeadBytes, 1),
         facts(ContentKind::unknown, true)},
        {"a megabyte of mt19937_64", pseudo_random(1 << 20, 2), facts(ContentKind::unknown, true)},
        {"the fewest bytes judged", pseudo_random(kContentRandomMinBytes, 3),
         facts(ContentKind::unknown, true)},
        {"a byte fewer", pseudo_random(kContentRandomMinBytes - 1, 3),
         facts(ContentKind::unknown, false)},
        {"random, then zeros past the edge", pseudo_random(kContentHeadBytes, 4) + Bytes(1 << 20),
         facts(ContentKind::unknown, true)},
        {"zeros, then random past the edge", Bytes(kContentHeadBytes) + pseudo_random(1 << 20, 4),
         facts(ContentKind::unknown, false)},
        // Compressed, not encrypted: nearly 8 bits per byte, but some values come up too often.
        {"a bare deflate stream of prose", deflated(long_prose(), -15),
         facts(ContentKind::unknown, false)},
        {"gzip of prose, made with zlib", deflated(long_prose(), 15 + 16),
         facts(ContentKind::gzip, false)},
        {"a PNG picture", png_picture(), facts(ContentKind::png, false)},
    };
#if !defined(_WIN32)
    // The salt is given so the output is the same every time; openssl then leaves out the
    // "Salted__" header it writes with a salt of its own choosing, which is put back here.
    const std::string salt = "0001020304050607";
    // Password and salt fix the key and the initial vector, so the encrypted bytes are the same in
    // each run. The length 16 is the 8 letters and the 8 salt bytes, the first of which is a NUL.
    const Bytes encrypted =
        bytes(std::string_view("Salted__\x00\x01\x02\x03\x04\x05\x06\x07", 16)) +
        through(
            std::string(TALMIRA_TEST_OPENSSL) + " enc -aes-256-cbc -pbkdf2 -pass pass:x -S " + salt,
            text);
    // The seed fixes the generated picture. The trailing space lets each case add its output
    // format, with "-" for standard output.
    const std::string picture =
        std::string(TALMIRA_TEST_CONVERT) + " -seed 7 -size 640x480 plasma:fractal -quality 90 ";
    // The note is 36 bytes, which CBC pads to 48: encrypted, yet too short for its spread to be
    // judged, so `random` stays false.
    cases.insert(
        cases.end(),
        {
            {"openssl enc of prose", encrypted, facts(ContentKind::unknown, true)},
            {"gzip of prose", through(std::string(TALMIRA_TEST_GZIP) + " -n -c", text),
             facts(ContentKind::gzip, false)},
            {"zip of prose", through(std::string(TALMIRA_TEST_ZIP) + " -q - -", text),
             facts(ContentKind::zip, false)},
            // zstd's entropy coders leave the uneven counts of deflate; the range coder of
            // xz's LZMA does not, and xz files are random already.
            {"zstd of prose", through(std::string(TALMIRA_TEST_ZSTD) + " -q -c", text),
             facts(ContentKind::zstd, false)},
            {"xz of prose", through(std::string(TALMIRA_TEST_XZ) + " -c", text),
             facts(ContentKind::xz, true)},
            {"a JPEG photograph", through(picture + "jpg:-", {}), facts(ContentKind::jpeg, false)},
            {"a PNG photograph", through(picture + "png:-", {}), facts(ContentKind::png, false)},
            {"a GIF photograph", through(picture + "gif:-", {}), facts(ContentKind::gif, false)},
            {"openssl enc of a short note",
             through(std::string(TALMIRA_TEST_OPENSSL) +
                         " enc -aes-256-cbc -pbkdf2 -pass pass:x -S " + salt,
                     bytes("Пароль от почты: 12345\n")),
             facts(ContentKind::unknown, false)},
        });
#endif
    expect_facts(cases);
}

// 64 KiB whose 256 byte values come up 256 + `deviation` times for one half of them and
// 256 - `deviation` for the other, in a shuffled order: the chi-square statistic is then
// deviation squared, whatever the order.
Bytes spread_unevenly(int deviation) {
    Bytes out;
    for (int value = 0; value < 256; ++value)
        out.insert(out.end(), static_cast<std::size_t>(256 + (value % 2 ? deviation : -deviation)),
                   static_cast<std::byte>(value));
    // Standard libraries may shuffle differently from the same seed, but the counts, and so the
    // statistic, stay the same.
    std::shuffle(out.begin(), out.end(), std::mt19937_64(5));
    return out;
}

// 64 KiB that open with `zeros` zero bytes, the other 255 values then coming up as evenly as
// the rest allows, in a shuffled order: the chi-square statistic is about (zeros - 256)^2 / 256
// plus 1.4.
Bytes zeros_first(std::size_t zeros) {
    Bytes rest;
    const std::size_t others = kContentHeadBytes - zeros;
    // The first others % 255 values get one byte more, so the total is exact. With 546 zeros,
    // 64,990 bytes are left: values 1 to 220 come up 255 times and the other 35 come up 254 times.
    // That adds (220 * 1 + 35 * 4) / 256 = 1.4 to the 290^2 / 256 = 328.5 of the zeros.
    for (std::size_t value = 1; value < 256; ++value)
        rest.insert(rest.end(), others / 255 + (value <= others % 255 ? 1 : 0),
                    static_cast<std::byte>(value));
    std::shuffle(rest.begin(), rest.end(), std::mt19937_64(6));
    return Bytes(zeros) + rest;
}

// With 256 byte values there are 255 degrees of freedom, and chance goes above about 330.5 once in
// 1000 times. The first two cases close in on that line from both sides, one zero byte apart; the
// others step across it with the unevenness spread over all values.
TEST(ContentSniffer, TheChiSquareLineFallsBetweenChanceAndCompression) {
    expect_facts({
        // Counted so often in the first 4 KiB, one value might yet leave the head random, or
        // might not any more whatever follows.
        {"one value 546 times at the start: chi-square 329.9", zeros_first(546),
         facts(ContentKind::unknown, true)},
        {"one value 547 times at the start: chi-square 332.2", zeros_first(547),
         facts(ContentKind::unknown, false)},
        {"chi-square 289", spread_unevenly(17), facts(ContentKind::unknown, true)},
        {"chi-square 324", spread_unevenly(18), facts(ContentKind::unknown, true)},
        {"chi-square 361", spread_unevenly(19), facts(ContentKind::unknown, false)},
        {"chi-square 400", spread_unevenly(20), facts(ContentKind::unknown, false)},
    });
}

TEST(ContentSniffer, HeadsFromTheSystemsRandomSourceAreRandomAllButOnceInAThousand) {
    // Each head fails the chi-square test with a chance of 1 in 1000; more than five of a
    // hundred failing has a chance of about 1 in a billion.
    constexpr int kHeads = 100;
    int random = 0;
    Bytes head(kContentHeadBytes);
    for (int i = 0; i < kHeads; ++i) {
        // Stops the test at once on failure, since a buffer that was not filled would say nothing
        // about random bytes.
        ASSERT_TRUE(platform::fill_random(head));
        const ContentFacts f = sniff_content(head);
        EXPECT_EQ(f.kind, ContentKind::unknown);
        random += f.random ? 1 : 0;
    }
    // On average 0.1 of the hundred heads fails, so at least 95 must pass. The bytes differ in
    // each run, so asking for all 100 would fail about one run in ten.
    EXPECT_GE(random, kHeads - 5);
}

TEST(LooksEncryptedChange, OnlyAKnownKindTurnedIntoRandomBytesOfNoKind) {
    // `encrypted` has the facts that encrypted output gives: no known kind, and random. `xz` and
    // `random_mp4` are random before any change, so turning random later tells nothing about them.
    const ContentFacts text = facts(ContentKind::text), zip = facts(ContentKind::zip),
                       xz = facts(ContentKind::xz, true),
                       encrypted = facts(ContentKind::unknown, true),
                       unknown = facts(ContentKind::unknown),
                       random_mp4 = facts(ContentKind::mp4, true);
    // A true answer needs a known kind that was not random before, and random bytes of no kind
    // after. Each false row breaks at least one of these: text to xz ends in a known kind, and
    // text to `unknown` ends in bytes that are not random. In the rows `encrypted` is the facts
    // above; the member of that name holds the expected answer.
    const struct {
        const char* name;
        ContentFacts before, after;
        bool encrypted;
    } cases[] = {
        {"text encrypted", text, encrypted, true},
        {"a zip encrypted", zip, encrypted, true},
        {"an SQLite database encrypted", facts(ContentKind::sqlite), encrypted, true},
        {"an xz archive, random already", xz, encrypted, false},
        {"a movie whose head was random already", random_mp4, encrypted, false},
        {"random bytes of no kind, rewritten", encrypted, encrypted, false},
        {"bytes of no kind turned random", unknown, encrypted, false},
        {"text turned into other bytes of no kind", text, unknown, false},
        {"text compressed", text, xz, false},
        {"text edited", text, text, false},
        {"a zip turned into text", zip, text, false},
        {"random bytes of no kind turned into text", encrypted, text, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_encrypted_change(c.before, c.after), c.encrypted) << c.name;
}

}  // namespace
}  // namespace talmira
