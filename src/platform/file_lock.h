#pragma once
// An exclusive lock on a file that other processes see: two programs on one database (the app
// and the command-line program, or two of those) keep their runs of one backup apart with it.
// The system lets go of it when its holder ends, however it ends, so a crashed program never
// leaves a backup locked. POSIX: flock() on the file, which belongs to the open file, so two
// locks in one process exclude each other as well. Windows: LockFileEx on its first byte.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

  private:
    struct Held;
    explicit FileLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace talmira::platform
