/*
 * Reads a zip archive held in memory, working from its end towards the data. list_zip_entries
 * finds the end record, follows it to the central directory and copies each record into a
 * ZipEntry; read_zip_entry takes such an entry with the same archive bytes and returns the
 * unpacked content. Offsets and lengths come from the archive itself, so each is checked against
 * the bounds before the bytes it points to are read. Failures come back as texts with a common
 * prefix made by invalid.
 */
#include "updater/zip_reader.h"

// next_in as a pointer to const: the input span stays untouched.
#define ZLIB_CONST
#include <zlib.h>

#include <optional>

namespace talmira::updater {
namespace {

// Signatures as u32 reads them: the bytes 50 4b 05 06, "PK" and two numbers, give 0x06054b50.
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are added where
// they matter.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

std::unexpected<std::string> invalid(std::string_view why) {
    return std::unexpected("invalid zip archive: " + std::string(why));
}

// Little-endian fields; callers have checked the bounds.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    // The low half comes first: 0x4b50 and 0x0605 give 0x06054b50. The high half is widened to
    // unsigned before the shift, which could overflow a signed int.
    return static_cast<std::uint32_t>(u16(b, at)) |
           (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// The end record sits at the very end, before a comment of up to 65535 bytes.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> archive) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (archive.size() < kEndRecordSize) return std::nullopt;
    const std::size_t last = archive.size() - kEndRecordSize;
    // In an archive of 100000 bytes the search runs from 99978 down to 34443; in one of at most
    // 65557 bytes it goes down to 0.
    const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    // The test comes before the decrement, so `last` and `first` are both visited and the loop
    // still ends when `first` is 0.
    for (std::size_t at = last + 1; at-- > first;) {
        // The recorded comment length must reach exactly to the end of the archive, so a signature
        // that merely occurs inside a comment is passed over unless its length field fits too.
        if (u32(archive, at) == kEndOfCentralDirectory &&
            at + kEndRecordSize + u16(archive, at + 20) == archive.size()) {
            return at;
        }
    }
    return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_raw(
    std::span<const std::uint8_t> input, std::size_t output_size) {
    std::vector<std::uint8_t> output(output_size);
    z_stream stream{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return invalid("cannot start inflating");
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    // One call is enough because all the input and the whole output buffer are at hand. Data that
    // unpacks to more than output_size does not reach Z_STREAM_END; data that unpacks to less
    // fails the length test.
    const int result = inflate(&stream, Z_FINISH);
    const auto produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != output_size) {
        return invalid("a compressed entry is damaged");
    }
    return output;
}

}  // namespace

std::expected<std::vector<ZipEntry>, std::string> list_zip_entries(
    std::span<const std::uint8_t> archive) {
    const auto end = find_end_record(archive);
    if (!end) return invalid("no end of central directory");
    const std::uint16_t count = u16(archive, *end + 10);
    const std::uint32_t directory_size = u32(archive, *end + 12);
    const std::uint32_t directory_offset = u32(archive, *end + 16);
    // These all-ones values are how an archive says that the real ones are in a zip64 record.
    if (count == 0xFFFF || directory_offset == 0xFFFFFFFF) {
        return invalid("zip64 archives are not supported");
    }
    if (std::size_t{directory_offset} + directory_size > *end) {
        return invalid("central directory out of bounds");
    }

    std::vector<ZipEntry> entries;
    std::size_t at = directory_offset;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The fixed part must fit before the end record, since the length fields read next lie
        // inside it.
        if (at + kCentralHeaderSize > *end || u32(archive, at) != kCentralHeader) {
            return invalid("bad central directory entry");
        }
        const std::size_t name_length = u16(archive, at + 28);
        // A record with a 10-byte name and neither extra field nor comment takes 56 bytes; the
        // next one starts right after it.
        const std::size_t record_size =
            kCentralHeaderSize + name_length + u16(archive, at + 30) + u16(archive, at + 32);
        if (at + record_size > *end) return invalid("bad central directory entry");

        ZipEntry entry;
        entry.flags = u16(archive, at + 8);
        entry.method = u16(archive, at + 10);
        entry.crc32 = u32(archive, at + 16);
        entry.compressed_size = u32(archive, at + 20);
        entry.uncompressed_size = u32(archive, at + 24);
        entry.local_header_offset = u32(archive, at + 42);
        const auto name = archive.subspan(at + kCentralHeaderSize, name_length);
        entry.name.assign(name.begin(), name.end());
        entries.push_back(std::move(entry));
        at += record_size;
    }
    return entries;
}

std::expected<std::vector<std::uint8_t>, std::string> read_zip_entry(
    std::span<const std::uint8_t> archive, const ZipEntry& entry) {
    if (entry.flags & 0x0001) return invalid("encrypted entries are not supported");
    const std::size_t header = entry.local_header_offset;
    if (header + kLocalHeaderSize > archive.size() || u32(archive, header) != kLocalHeader) {
        return invalid("bad local entry header");
    }
    // The lengths come from the local header, because its extra field may differ from the one in
    // the central directory. The data size comes from the central entry, as a local header may
    // leave it zero.
    const std::size_t data_start =
        header + kLocalHeaderSize + u16(archive, header + 26) + u16(archive, header + 28);
    if (data_start + entry.compressed_size > archive.size()) {
        return invalid("entry data out of bounds");
    }
    const auto data = archive.subspan(data_start, entry.compressed_size);

    std::vector<std::uint8_t> content;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size) return invalid("bad stored entry");
        content.assign(data.begin(), data.end());
    } else if (entry.method == 8) {
        // Deflate expands at most about 1032 to 1: a larger claim is a lie about the size,
        // and believing it would reserve gigabytes for a few bytes of input.
        if (entry.uncompressed_size / 1032 > entry.compressed_size + 1)
            return invalid("a compressed entry claims more than its data can hold");
        // The limit above lets 100 compressed bytes claim up to 105263, as 105263 / 1032 is 101;
        // inflate_raw allocates the claimed size up front.
        auto inflated = inflate_raw(data, entry.uncompressed_size);
        if (!inflated) return std::unexpected(inflated.error());
        content = std::move(*inflated);
    } else {
        return invalid("compression method " + std::to_string(entry.method) + " is not supported");
    }

    // Covers stored and inflated content alike; for an empty stored entry the sum is 0.
    const auto crc = ::crc32(0L, content.data(), static_cast<uInt>(content.size()));
    if (crc != entry.crc32) return invalid("checksum mismatch");
    return content;
}

}  // namespace talmira::updater
