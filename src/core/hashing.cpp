/*
 * Reads a file block by block and turns that one pass into a BLAKE3 fingerprint, content facts, a
 * size and a last-write time. The one-path hash_file splits its path and calls the rooted one,
 * which goes through read_file_content to pass_file_content, where the read loop is. A progress
 * callback reaches that loop wrapped as a block sink, so either kind of callback can end the read
 * by answering false.
 */
#include "core/hashing.h"

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/hex.h"
#include "base/time.h"

namespace talmira {
namespace {

constexpr std::size_t kReadBufferSize = 1'048'576;

}  // namespace

std::expected<std::string, FileError> hash_file(const std::filesystem::path& path) {
    // A bare name such as "a.txt" has an empty parent, so "." becomes the root; "dir/a.txt" gives
    // root "dir" and relative "a.txt".
    const auto parent = path.parent_path();
    return hash_file(parent.empty() ? std::filesystem::path(".") : parent, path.filename(),
                     std::nullopt);
}

std::expected<FileContent, FileError> read_file_content(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative,
                                                        std::optional<platform::FileId> expected,
                                                        const ReadProgress& on_read) {
    // An empty on_read is not wrapped: the lambda would count as a real sink, and calling the
    // empty std::function inside it would throw.
    if (!on_read) return pass_file_content(root, relative, expected, {});
    std::uint64_t read = 0;
    return pass_file_content(root, relative, expected, [&](std::span<const std::byte> block) {
        read += block.size();
        return on_read(read);
    });
}

std::expected<FileContent, FileError> pass_file_content(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative,
                                                        std::optional<platform::FileId> expected,
                                                        const BlockSink& on_block) {
    auto reader = platform::FileReader::open_below(root, relative, expected);
    if (!reader) return std::unexpected(std::move(reader.error()));

    // On the heap, since 1 MiB would crowd a worker thread's stack, and once per thread, since
    // a check reads many files one after the other.
    thread_local const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadBufferSize);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    ContentSniffer sniffer;
    for (;;) {
        auto got = reader->read({buffer.get(), kReadBufferSize});
        if (!got) return std::unexpected(std::move(got.error()));
        // Zero bytes mean the end of the file. An empty file leaves here on the first pass, with
        // the hash of no bytes and no call to on_block.
        if (*got == 0) break;
        blake3_hasher_update(&hasher, buffer.get(), *got);
        sniffer.feed({buffer.get(), *got});
        // The span points into the thread's buffer, which the next read overwrites, so a sink has
        // to use or copy the bytes before it returns.
        if (on_block && !on_block({buffer.get(), *got}))
            return std::unexpected(FileError{"stopped", platform::ReadFailure::stopped});
    }
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    // Asked only after the last read, so that a write during the loop can show in the size or
    // time; if this fails, the finished digest is dropped too.
    auto state = reader->state();
    if (!state) return std::unexpected(std::move(state.error()));
    return FileContent{to_hex(digest), state->size,
                       format_rfc3339(Instant{state->mtime.seconds, state->mtime.nanos}),
                       sniffer.facts()};
}

std::expected<std::string, FileError> hash_file(const std::filesystem::path& root,
                                                const std::filesystem::path& relative,
                                                std::optional<platform::FileId> expected,
                                                const ReadProgress& on_read) {
    auto content = read_file_content(root, relative, expected, on_read);
    if (!content) return std::unexpected(std::move(content.error()));
    return std::move(content->hash);
}

}  // namespace talmira
