#pragma once
// Sequential reading of a whole file, for hashing. The file is opened read-only and, on
// Windows, shared for read, write and delete, so other programs may go on using it.
// Between the walk that listed a file and its hash, the file may be swapped for something
// else; the open checks that what it got is what the walk found.
// Errors carry the operating system's message text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_id.h"
#include "platform/filetime.h"

namespace talmira::platform {

// Why a file could not be read, as far as a check needs to tell:
// - gone: the file (or a folder above it) no longer exists under that path;
// - device: the storage failed to deliver it (an I/O error: the disk may be failing, or its
//   connection dropped);
// - refused: it is there but not to be read now (no right to read it, locked by another
//   program, no longer a regular file or no longer the file the walk saw);
// - stopped: the reader's caller gave up part-way (a check the user stopped).
enum class ReadFailure { gone, device, refused, stopped };

struct FileError {
    std::string message;
    ReadFailure kind = ReadFailure::refused;
    bool gone() const { return kind == ReadFailure::gone; }
    friend bool operator==(const FileError&, const FileError&) = default;
};

// A file's size and last-write time as the open file tells them.
struct FileState {
    std::uint64_t size = 0;
    FileTime mtime;
    friend bool operator==(const FileState&, const FileState&) = default;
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

    // The open file's size and last-write time now: taken after the last read, they tell
    // whether the file was written while it was read.
    std::expected<FileState, FileError> state() const;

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
