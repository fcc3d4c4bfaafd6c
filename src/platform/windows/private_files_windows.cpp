#include "platform/private_files.h"

namespace talmira::platform {

void keep_to_owner(const std::filesystem::path&, const std::filesystem::path&) {}

}  // namespace talmira::platform
