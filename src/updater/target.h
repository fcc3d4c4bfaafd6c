#pragma once
// The running build as the update server sees it: which operating system, processor
// architecture and installer kind its releases are published for.
#include <string>
#include <vector>

namespace talmira::updater {

struct Target {
    std::string os;              // "windows", "linux"
    std::string arch;            // "x86_64", "aarch64", …
    std::string installer_kind;  // "msi", "nsis", "deb", "rpm", "appimage", "app" or "unknown"
};

// The target this program was compiled for; the installer kind is the one the build was
// configured to be packaged as.
Target current_target();

// Release-manifest platform keys for a target, most specific first:
// "os-arch-kind", then "os-arch".
std::vector<std::string> platform_keys(const Target& target);

}  // namespace talmira::updater
