#pragma once
// Sequential reading of a whole file, for hashing. The file is opened read-only and, on
// Windows, shared for read, write and delete, so other programs may go on using it.
// Errors carry the operating system's message text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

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
    static std::expected<FileReader, FileError> open(const std::filesystem::path& path);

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
