#pragma once
// An exclusive lock on a file that other processes see: two programs on one database (the app
// and the command-line program, or two of those) keep their runs of one backup apart with it.
// The system lets go of it when its holder ends, however it ends, so a crashed program never
// leaves a backup locked. POSIX: flock() on the file, which belongs to the open file, so two
// locks in one process exclude each other as well. Windows: LockFileEx on its first byte.
//
// The holder may leave a short note in the file for others to read without the lock: what it
// holds it for. It is cleared when the holder lets go; one that crashed leaves its note behind,
// so only try_lock tells whether anyone holds the lock now.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talmira::platform {

class FileLock {
  public:
    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Creates `file` when it is not there (its folder must exist) and locks it without
    // waiting: none when another holder has it. Errors are the system's text, without the
    // path.
    static std::expected<std::optional<FileLock>, std::string> try_lock(
        const std::filesystem::path& file);

    // Puts `note` (at most kNoteMax bytes are read back) in place of the file's note.
    // Errors are the system's text.
    std::expected<void, std::string> write_note(std::string_view note);

    // The note in `file`, read without the lock: empty when there is none, or no file.
    static std::expected<std::string, std::string> read_note(const std::filesystem::path& file);
    static constexpr std::size_t kNoteMax = 64;

  private:
    struct Held;
    explicit FileLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace talmira::platform
