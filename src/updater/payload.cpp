/*
 * Classifies a downloaded update by its leading bytes and hands back the installer it holds.
 * detect_payload recognises the format without regard to the system, then refuses a kind that the
 * given os does not install. extract_installer starts with that same check, so a refused payload
 * never reaches the zip reader; a payload that is not a zip is copied out whole, while an archive
 * is listed and searched in entry order. No state is kept between calls, and failures come back as
 * error text.
 */
#include "updater/payload.h"

#include <algorithm>
#include <array>
#include <optional>

#include "updater/zip_reader.h"

namespace talmira::updater {
namespace {

// The size test has to come first: span::first requires a count no larger than the span, so data
// shorter than the magic must be turned away before it is called.
bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> magic) {
    return data.size() >= magic.size() && std::ranges::equal(data.first(magic.size()), magic);
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    // Only the characters of the name are lowered, so the suffix must be given in lower case:
    // "Setup.MSI" matches ".msi", but a suffix of ".MSI" would match no name.
    return std::ranges::equal(name.substr(name.size() - suffix.size()), suffix, [](char a, char b) {
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        return a == b;
    });
}

// A range that runs past the end gives an empty view, so callers can compare the result without
// checking the size themselves. The view points into `data` and lives no longer than those bytes.
std::string_view text_at(std::span<const std::uint8_t> data, std::size_t offset,
                         std::size_t length) {
    if (data.size() < offset + length) return {};
    return {reinterpret_cast<const char*>(data.data() + offset), length};
}

// An ar archive whose first member is "debian-binary", as dpkg requires of a .deb. The
// member header (60 bytes after the 8-byte signature) pads its name with spaces, and GNU ar
// ends it with '/'; the header's last two bytes are "`\n".
bool is_debian_package(std::span<const std::uint8_t> data) {
    static constexpr std::array<std::uint8_t, 8> kAr{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
    // Offset 66 is the 8-byte signature plus the first 58 bytes of the header. A match also shows
    // that at least 68 bytes exist, so the 16-byte name read next is in range.
    if (!starts_with(data, kAr) || text_at(data, 66, 2) != "`\n") return false;
    std::string_view name = text_at(data, 8, 16);
    // For "debian-binary" and three spaces the last other character is at index 12, so 16 - 13 = 3
    // characters go. A name of spaces only gives npos, and npos + 1 wraps to 0, which removes the
    // whole field.
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    if (name.ends_with('/')) name.remove_suffix(1);
    return name == "debian-binary";
}

// The AppImage type-1 and type-2 mark sits in the ELF identification's padding, where an
// ordinary executable has zeros.
bool is_appimage(std::span<const std::uint8_t> data) {
    static constexpr std::array<std::uint8_t, 4> kElf{0x7F, 'E', 'L', 'F'};
    return starts_with(data, kElf) && data.size() > 10 && data[8] == 'A' && data[9] == 'I' &&
           (data[10] == 0x01 || data[10] == 0x02);
}

// Any kind these bytes are, whichever system installs it.
std::optional<PayloadKind> recognise(std::span<const std::uint8_t> payload) {
    static constexpr std::array<std::uint8_t, 4> kZip{'P', 'K', 0x03, 0x04};
    static constexpr std::array<std::uint8_t, 2> kExe{'M', 'Z'};
    static constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0,
                                                               0xA1, 0xB1, 0x1A, 0xE1};
    static constexpr std::array<std::uint8_t, 4> kRpm{0xED, 0xAB, 0xEE, 0xDB};
    // Each signature begins with a different byte, so at most one test can match and their order
    // does not matter.
    if (starts_with(payload, kZip)) return PayloadKind::Zip;
    if (starts_with(payload, kExe)) return PayloadKind::SetupProgram;
    if (starts_with(payload, kCompoundFile)) return PayloadKind::InstallerPackage;
    if (is_debian_package(payload)) return PayloadKind::DebianPackage;
    if (starts_with(payload, kRpm)) return PayloadKind::RpmPackage;
    if (is_appimage(payload)) return PayloadKind::AppImage;
    return std::nullopt;
}

// A kind added to PayloadKind without a case here reaches the final return and is refused on every
// system.
bool installs_on(PayloadKind kind, std::string_view os) {
    switch (kind) {
        case PayloadKind::Zip:
        case PayloadKind::SetupProgram:
        case PayloadKind::InstallerPackage:
            return os == "windows";
        case PayloadKind::DebianPackage:
        case PayloadKind::RpmPackage:
        case PayloadKind::AppImage:
            return os == "linux";
    }
    return false;
}

}  // namespace

std::expected<PayloadKind, std::string> detect_payload(std::span<const std::uint8_t> payload,
                                                       std::string_view os) {
    const auto kind = recognise(payload);
    if (!kind || !installs_on(*kind, os)) return std::unexpected("invalid updater binary format");
    return *kind;
}

std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> payload,
                                                        std::string_view os) {
    auto kind = detect_payload(payload, os);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != PayloadKind::Zip) {
        return Installer{*kind, std::vector<std::uint8_t>(payload.begin(), payload.end())};
    }

    auto entries = list_zip_entries(payload);
    if (!entries) return std::unexpected(entries.error());
    // The first entry with either extension wins, so an ".exe" listed before an ".msi" is chosen.
    // If that entry cannot be read, its error is returned and later entries are not tried.
    for (const ZipEntry& entry : *entries) {
        const bool msi = ends_with_ignoring_case(entry.name, ".msi");
        if (!msi && !ends_with_ignoring_case(entry.name, ".exe")) continue;
        auto bytes = read_zip_entry(payload, entry);
        if (!bytes) return std::unexpected(bytes.error());
        return Installer{msi ? PayloadKind::InstallerPackage : PayloadKind::SetupProgram,
                         std::move(*bytes)};
    }
    return std::unexpected("binary for the current target not found in the archive");
}

}  // namespace talmira::updater
