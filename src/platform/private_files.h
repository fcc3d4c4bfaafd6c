#pragma once
// The app's own data is its user's alone: the database holds ping addresses, which may carry
// a secret token. POSIX: the data folder 0700 and the database 0600 (SQLite gives the
// database's -wal and -shm files its mode; those of its first opening are set here too). Windows:
// nothing to do, the per-user application-data folder is the user's alone by its access list. Best
// effort: a file system without modes is left as it is.
#include <filesystem>

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace talmira::platform
