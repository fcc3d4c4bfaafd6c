#include "platform/private_files.h"

#include <sys/stat.h>

#include <string>

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path& folder, const std::filesystem::path& file) {
    (void)::chmod(folder.c_str(), S_IRWXU);
    // The log files made before the database had its mode, at its first opening, too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = file.string() + suffix;
        (void)::chmod(name.c_str(), S_IRUSR | S_IWUSR);
    }
}

}  // namespace talmira::platform
