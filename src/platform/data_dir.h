#pragma once
// The per-user roaming application-data folder: %APPDATA% (FOLDERID_RoamingAppData) on
// Windows, $XDG_DATA_HOME or ~/.local/share elsewhere.
#include <expected>
#include <filesystem>
#include <string>

namespace talmira::platform {

std::expected<std::filesystem::path, std::string> roaming_data_dir();

}  // namespace talmira::platform
