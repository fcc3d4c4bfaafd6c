#include "platform/private_files.h"

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path&, const std::filesystem::path&) {}

// A new file takes the access list of its folder, which SQLite's own creation gives it too.
void create_owner_only(const std::filesystem::path&) {}

}  // namespace talmira::platform
