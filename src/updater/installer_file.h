#pragma once
// Puts a verified installer on disk where the installer program can read it.
#include <expected>
#include <filesystem>
#include <string>

#include "updater/payload.h"

namespace talmira::updater {

// Writes the installer into a new folder with an unguessable name under `temp_root` (the
// system's temporary folder), as "….exe", "….msi", "….deb", "….rpm" or "….AppImage" by its
// kind, and answers the file's path. The folder is made fresh, never reused, so nobody can
// have placed a file there first. An AppImage is made executable (owner only): the desktop
// runs it only then, otherwise it merely offers to open the file. Fails with "failed to
// create temporary directory" or a write error.
std::expected<std::filesystem::path, std::string> write_installer(
    const Installer& installer, const std::filesystem::path& temp_root);

}  // namespace talmira::updater
