#pragma once
// The app's own data is its user's alone: the database holds ping addresses, which may carry
// a secret token. POSIX: the data folder 0700 and the database 0600 (SQLite gives the
// database's -wal and -shm files its mode; those of its first opening are set here too). Windows:
// nothing to do, the per-user application-data folder is the user's alone by its access list. Best
// effort: a file system without modes is left as it is.
#include <filesystem>

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path& folder, const std::filesystem::path& file);

// Makes the database file `file`, when it is not there yet, empty and its owner's alone
// (POSIX 0600), before SQLite opens it: a database any program makes, in any folder, is never
// readable by others, not even for a moment, whatever the umask, and its -wal and -shm take
// that mode from it. A file that is there keeps the mode its user gave it. Best effort: when
// the file cannot be made, SQLite's own opening says why.
void create_owner_only(const std::filesystem::path& file);

}  // namespace talmira::platform
