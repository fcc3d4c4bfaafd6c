/*
 * Describes the build as an update target and derives its manifest keys. The system and
 * architecture come from compiler macros, so they reflect what was compiled, not the machine it
 * runs on.
 */
#include "updater/target.h"

namespace talmira::updater {
namespace {

constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#else
    "unknown";
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "i686";
#elif defined(__arm__) || defined(_M_ARM)
    "armv7";
#else
        "unknown";
#endif

}  // namespace

Target current_target() {
    return Target{kOs, kArch, TALMIRA_INSTALLER_KIND};
}

std::vector<std::string> platform_keys(const Target& target) {
    const std::string os_arch = target.os + "-" + target.arch;
    // The order is the preference: "windows-x86_64-msi" comes before "windows-x86_64".
    return {os_arch + "-" + target.installer_kind, os_arch};
}

}  // namespace talmira::updater
