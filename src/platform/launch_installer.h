#pragma once
// Starts a downloaded update's installer the way the Windows shell opens a program, with a
// normally shown window. Returns once it has started; the caller then ends the process so
// the installer can replace the application's files.
#include <expected>
#include <filesystem>
#include <string>

namespace talmira::platform {

// `parameters` is the program's command line after its own name, UTF-8. Fails with the
// system's error text. On Linux it always fails: packages there are updated through the
// system's package manager.
std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                  const std::string& parameters);

}  // namespace talmira::platform
