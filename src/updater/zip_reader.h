#pragma once
// Just enough of the zip format to take one file out of an update archive: the central
// directory, and entries that are stored or deflated. No zip64, no encryption.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace talmira::updater {

struct ZipEntry {
    std::string name;  // as stored, '/'-separated
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
};

// The entries of the central directory, in archive order.
std::expected<std::vector<ZipEntry>, std::string> list_zip_entries(
    std::span<const std::uint8_t> archive);

// The entry's content, checked against its recorded size and CRC-32.
std::expected<std::vector<std::uint8_t>, std::string> read_zip_entry(
    std::span<const std::uint8_t> archive, const ZipEntry& entry);

}  // namespace talmira::updater
