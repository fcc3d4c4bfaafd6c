#pragma once
// What a downloaded (and already verified) update holds, and the installer inside it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::updater {

enum class PayloadKind {
    // Windows
    Zip,               // "PK\3\4": an archive holding the installer
    SetupProgram,      // "MZ": a Windows executable (.exe)
    InstallerPackage,  // D0 CF 11 E0 A1 B1 1A E1: a Windows Installer package (.msi)
    // Linux
    DebianPackage,  // "!<arch>\n" whose first member is "debian-binary" (.deb)
    RpmPackage,     // ED AB EE DB: an RPM package (.rpm)
    AppImage,       // "\x7fELF" with "AI" and type 1 or 2 at offsets 8 to 10 (.AppImage)
};

// Recognises the payload by its first bytes, among the kinds that install on `os` (a
// Target's os: "windows" or "linux"; any other accepts nothing). A payload of another
// system's kind is as unusable as any other: "invalid updater binary format".
std::expected<PayloadKind, std::string> detect_payload(std::span<const std::uint8_t> payload,
                                                       std::string_view os);

struct Installer {
    PayloadKind kind = PayloadKind::SetupProgram;  // any kind but Zip
    std::vector<std::uint8_t> bytes;
};

// The installer to run on `os`: the payload itself, or for a zip archive its first ".msi" or
// ".exe" entry ("binary for the current target not found in the archive" when none).
std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> payload,
                                                        std::string_view os);

}  // namespace talmira::updater
