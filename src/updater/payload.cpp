#include "updater/payload.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "updater/zip_reader.h"

namespace talmira::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> magic) {
    return data.size() >= magic.size() && std::ranges::equal(data.first(magic.size()), magic);
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    return std::ranges::equal(name.substr(name.size() - suffix.size()), suffix, [](char a, char b) {
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        return a == b;
    });
}

}  // namespace

std::expected<PayloadKind, std::string> detect_payload(std::span<const std::uint8_t> payload) {
    static constexpr std::array<std::uint8_t, 4> kZip{'P', 'K', 0x03, 0x04};
    static constexpr std::array<std::uint8_t, 2> kExe{'M', 'Z'};
    static constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0,
                                                               0xA1, 0xB1, 0x1A, 0xE1};
    if (starts_with(payload, kZip)) return PayloadKind::Zip;
    if (starts_with(payload, kExe)) return PayloadKind::SetupProgram;
    if (starts_with(payload, kCompoundFile)) return PayloadKind::InstallerPackage;
    return std::unexpected("invalid updater binary format");
}

std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> payload) {
    auto kind = detect_payload(payload);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != PayloadKind::Zip) {
        return Installer{*kind, std::vector<std::uint8_t>(payload.begin(), payload.end())};
    }

    auto entries = list_zip_entries(payload);
    if (!entries) return std::unexpected(entries.error());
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
