#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/posix/unique_fd.h"

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path& folder, const std::filesystem::path& file) {
    (void)::chmod(folder.c_str(), S_IRWXU);
    // The log files made before the database had its mode, at its first opening, too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = file.string() + suffix;
        (void)::chmod(name.c_str(), S_IRUSR | S_IWUSR);
    }
}

void create_owner_only(const std::filesystem::path& file) {
    // O_EXCL: a file already there, or a link in its place, is left to SQLite as it is.
    const UniqueFd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                               S_IRUSR | S_IWUSR));
}

}  // namespace talmira::platform
