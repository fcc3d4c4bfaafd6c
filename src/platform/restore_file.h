#pragma once
// Putting good content back in place of a damaged file, so that at every instant the path
// holds either the old file or the whole new one: the new content is written beside the file
// under a temporary name, flushed to the disk and given its last-write time, the old file is
// kept under a second name, and only then is the new one moved over it in one step. A
// temporary file a killed program left behind is recognised by its name and removed later.
// Errors carry the system's text, without the path, and what kind of failure it was.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/filetime.h"

namespace talmira::platform {

// Why a file could not be written: the folder refuses writing (no right to it, a read-only
// disk), the disk is full, the file is held open by another program so it cannot be replaced
// (Windows), or something else.
enum class WriteFailure { no_access, no_space, in_use, other };

struct WriteError {
    std::string message;
    WriteFailure kind = WriteFailure::other;
};

// The temporary names: kReplacementPrefix, 16 hex digits, kReplacementSuffix.
inline constexpr std::string_view kReplacementPrefix = ".talmira-heal-";
inline constexpr std::string_view kReplacementSuffix = ".tmp";
// True for a name made for a replacement file (the name alone, no folder).
bool is_replacement_name(std::basic_string_view<std::filesystem::path::value_type> name);

class ReplacementFile {
  public:
    // Makes a new, empty file beside `target` (in its folder) under a temporary name, with
    // the permissions `target` has, or the usual ones when it is not there.
    static std::expected<ReplacementFile, WriteError> create_beside(
        const std::filesystem::path& target);

    std::expected<void, WriteError> write(std::span<const std::byte> bytes);
    // Flushes the content to the disk, gives the file its last-write time and closes it.
    std::expected<void, WriteError> finish(FileTime mtime);
    // Moves the finished file over `target` in one step (`target` may be absent) and flushes
    // the folder. On failure the file stays where it was, and goes with this object.
    std::expected<void, WriteError> put_in_place(const std::filesystem::path& target);

    const std::filesystem::path& path() const;

    // Removes the temporary file unless it was put in place.
    ~ReplacementFile();
    ReplacementFile(ReplacementFile&&) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) noexcept;

  private:
    struct Native;  // the open handle and the temporary path, per OS
    explicit ReplacementFile(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Keeps the file at `from` also at `to`, which must not exist (its folders are made): a
// second name for the same file where the file system has them, else a copy flushed to the
// disk with the same last-write time. `from` itself is left as it is.
std::expected<void, WriteError> keep_aside(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

}  // namespace talmira::platform
