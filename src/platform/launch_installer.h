#pragma once
// Starts a downloaded update's installer. Returns once it has started; the caller then ends
// the process so the installer can replace the application's files.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace talmira::platform {

// Windows: opens `program` the way the shell opens a program, with a normally shown window;
// `parameters` is its command line after its own name, UTF-8, and `arguments` is not used.
// POSIX: starts `program` (searched on PATH when it has no slash) with `arguments`, each
// one argument as it is, without a shell; `parameters` is not used. It runs in a session of
// its own, so it outlives the application and its terminal, and it is reaped when it ends.
// Fails with the system's error text.
std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                  const std::string& parameters,
                                                  const std::vector<std::string>& arguments);

}  // namespace talmira::platform
