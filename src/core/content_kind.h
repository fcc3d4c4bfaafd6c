#pragma once
// What a file holds, told from its first bytes: the kind its magic number names (or plain
// UTF-8 text), and whether those bytes are as random as encrypted output. Kept beside each
// file's fingerprint, so that a later check can see files that were of a known kind turn into
// random bytes of no kind, which is what ransomware leaves behind; what is known of a file is
// settled by its first kContentHeadBytes bytes alone, so a sniffer costs the same for a file
// of any size. No shared state; safe on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace talmira {

// The values are stored in the database: one, once given, never changes its meaning, and a
// new kind takes the next free value.
enum class ContentKind : std::uint8_t {
    unknown = 0,
    pdf = 1,
    zip = 2,  // Office Open XML, OpenDocument, jar and epub files are ZIP archives too
    jpeg = 3,
    png = 4,
    gif = 5,
    mp4 = 6,  // ISO base media files: MP4, MOV, M4A, 3GP
    seven_zip = 7,
    rar = 8,  // RAR 4 and RAR 5
    gzip = 9,
    xz = 10,
    zstd = 11,
    sqlite = 12,
    text = 13,  // UTF-8 without NUL or control characters other than tab, LF, CR and FF
};

// A short word per kind ("pdf", "7z", "text", "unknown"...) for logs and reports; as stable as
// the kinds' values.
std::string_view content_kind_word(ContentKind kind);

struct ContentFacts {
    ContentKind kind = ContentKind::unknown;
    bool random = false;
    friend bool operator==(const ContentFacts&, const ContentFacts&) = default;
};

// How much of a file is looked at.
inline constexpr std::size_t kContentHeadBytes = 65536;

// Fewer bytes than this are never judged random. The entropy measured over n truly random
// bytes falls short of 8 bits by about 255 / (2 n ln 2): at 2048 bytes it is 7.91 on average,
// and one random head in six measures below the 7.9 asked for; at 4096 it is 7.955 (7.939 at
// the lowest of a thousand tries), so that from here on only the chi-square test decides, with
// 16 bytes expected per value, where its approximation holds well.
inline constexpr std::size_t kContentRandomMinBytes = 4096;

// Told the blocks of one file in order, of any sizes (a read from a network share may bring one
// byte at a time); what follows the first kContentHeadBytes is passed over. Holds no memory
// beyond itself.
class ContentSniffer {
  public:
    void feed(std::span<const std::byte> block);
    ContentFacts facts() const;

  private:
    void count(const std::uint8_t* bytes, std::size_t n);
    void check_text(const std::uint8_t* bytes, std::size_t n);
    bool random() const;

    static constexpr std::size_t kHeaderBytes = 16;  // the longest magic number: SQLite's

    // Four tables, each bumped by every fourth byte, so that a run of one byte value does not
    // stall on a single counter's store-to-load dependency.
    std::array<std::array<std::uint32_t, 256>, 4> counts_{};
    bool could_be_random_ = true;  // counting stops once the counts rule it out
    std::size_t seen_ = 0;         // bytes looked at, up to kContentHeadBytes
    std::array<std::uint8_t, kHeaderBytes> header_{};
    ContentKind magic_ = ContentKind::unknown;  // set once the header is full
    bool text_ = true;                          // no byte so far has ruled text out
    std::uint8_t utf8_state_ = 0;               // where in a UTF-8 sequence the bytes stopped
};

// The facts of content whose first bytes are `head` (any length; what is past
// kContentHeadBytes is not looked at).
ContentFacts sniff_content(std::span<const std::byte> head);

// The facts as one small integer for a database column: the kind's value times two, plus one
// when random; none from facts_from_code for a code that names no kind this version knows.
std::int64_t facts_code(ContentFacts facts);
std::optional<ContentFacts> facts_from_code(std::int64_t code);

// Whether a file's content changed the way encryption changes it: from a known kind that was
// not random to random bytes of no kind.
bool looks_encrypted_change(ContentFacts before, ContentFacts after);

}  // namespace talmira
