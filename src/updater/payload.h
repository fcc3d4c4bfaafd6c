#pragma once
// What a downloaded (and already verified) update holds, and the installer inside it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace talmira::updater {

enum class PayloadKind {
    Zip,               // "PK\3\4": an archive holding the installer
    SetupProgram,      // "MZ": a Windows executable (.exe)
    InstallerPackage,  // D0 CF 11 E0 A1 B1 1A E1: a Windows Installer package (.msi)
};

// Recognises the payload by its first bytes; "invalid updater binary format" otherwise.
std::expected<PayloadKind, std::string> detect_payload(std::span<const std::uint8_t> payload);

struct Installer {
    PayloadKind kind = PayloadKind::SetupProgram;  // SetupProgram or InstallerPackage
    std::vector<std::uint8_t> bytes;
};

// The installer to run: the payload itself, or for a zip archive its first ".msi" or
// ".exe" entry ("binary for the current target not found in the archive" when none).
std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> payload);

}  // namespace talmira::updater
