#pragma once
// Sequential reading of a whole file, for hashing. The file is opened read-only and, on
// Windows, shared for read, write and delete, so other programs may go on using it.
// Between the walk that listed a file and its hash, the file may be swapped for something
// else; the open checks that what it got is what the walk found.
// Errors carry the operating system's message text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_id.h"

namespace talmira::platform {

// Why a file could not be read. `gone` says the file (or a folder above it) no longer exists
// under that path, which a check counts as a vanished file; any other failure (no right to
// read, locked, an I/O error) leaves the file present but unread.
struct FileError {
    std::string message;
    bool gone = false;
    friend bool operator==(const FileError&, const FileError&) = default;
};

class FileReader {
  public:
    // Opens the file the folder walk found at `relative` below `root`, and nothing else:
    // no link is followed below `root` (the root itself may be one, as for the walk), the
    // open never blocks (a FIFO or a device put in the file's place is refused, not waited
    // on), the result must be a regular file and, when `expected` is given, the very file
    // the walk saw. Path components are opened one by one below `root`, so the depth of the
    // tree is no limit. A file that fails these tests is reported as present but unreadable.
    static std::expected<FileReader, FileError> open_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative,
                                                           std::optional<FileId> expected);

    // One read call into `buffer`: the number of bytes read, 0 at the end of the file, or the
    // error. An interrupted read is reported as an error, not retried.
    std::expected<std::size_t, FileError> read(std::span<std::byte> buffer);

    // The file is closed when the reader goes away.
    ~FileReader();
    FileReader(FileReader&&) noexcept;
    FileReader& operator=(FileReader&&) noexcept;

  private:
    struct Native;  // the OS handle, defined per OS; closes it in its destructor
    explicit FileReader(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace talmira::platform
