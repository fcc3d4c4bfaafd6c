#pragma once
// The content fingerprint of a file: BLAKE3 (unkeyed, 32 bytes) over its whole content, as
// 64 lowercase hex characters. No shared state; safe on any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/content_kind.h"
#include "platform/file_reader.h"

namespace talmira {

using platform::FileError;

// Reads the file once from start to end with one 1 MiB buffer and no retries. The error is
// the operating system's message for a failed open or read, marked `gone` when the file no
// longer exists; a partial hash is never returned.
std::expected<std::string, FileError> hash_file(const std::filesystem::path& path);

// Told the bytes read so far of the file, after every read of the buffer; answering false
// abandons the read, which then fails as `ReadFailure::stopped`.
using ReadProgress = std::function<bool(std::uint64_t bytes_read)>;

// The same for the file a folder walk found at `relative` below `root`, opened as
// FileReader::open_below opens it: no link followed, never blocking, a regular file, and
// (with `expected`) the same file the walk saw.
std::expected<std::string, FileError> hash_file(const std::filesystem::path& root,
                                                const std::filesystem::path& relative,
                                                std::optional<platform::FileId> expected,
                                                const ReadProgress& on_read = {});

// One whole read of a file: its fingerprint, and its size and last-write time (RFC 3339, as
// the inventory writes it) as the open file told them after the last read. When these differ
// from what the walk saw, the file was written while it was read and the fingerprint belongs
// to no settled content. `facts` come from the same read as the fingerprint, so the two always
// describe one content.
struct FileContent {
    std::string hash;
    std::uint64_t size = 0;
    std::string mtime;
    ContentFacts facts;
};

// Told each block of a file as it is read, in order; answering false abandons the read,
// which then fails as `ReadFailure::stopped`.
using BlockSink = std::function<bool(std::span<const std::byte> block)>;

// read_file_content, handing each block read to `on_block` as well: one read of a file both
// fingerprints it and copies it.
std::expected<FileContent, FileError> pass_file_content(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative,
                                                        std::optional<platform::FileId> expected,
                                                        const BlockSink& on_block);

// hash_file, with the file's state at the end of the read.
std::expected<FileContent, FileError> read_file_content(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative,
                                                        std::optional<platform::FileId> expected,
                                                        const ReadProgress& on_read = {});

}  // namespace talmira
