/*
 * Writes an installer into a freshly created, randomly named folder and returns the path of the
 * file. The random name needs libsodium, so its readiness is checked before anything is created.
 * Once the folder exists, a failed write removes it again, so the caller gets either a complete
 * file or an error.
 */
#include "updater/installer_file.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "updater/sodium_init.h"

namespace talmira::updater {
namespace {

// The text is twice as long as `bytes`, two hex digits for each. The caller must have seen
// sodium_ready() succeed.
std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return to_hex(raw);
}

// The extension matters because the file is later opened by its type; kinds that break out of the
// switch get ".exe".
const char* file_name(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::InstallerPackage:
            return "talmira-update.msi";
        case PayloadKind::DebianPackage:
            return "talmira-update.deb";
        case PayloadKind::RpmPackage:
            return "talmira-update.rpm";
        case PayloadKind::AppImage:
            return "talmira-update.AppImage";
        case PayloadKind::Zip:  // never written as such: its installer is taken out first
        case PayloadKind::SetupProgram:
            break;
    }
    return "talmira-update.exe";
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_installer(
    const Installer& installer, const std::filesystem::path& temp_root) {
    const std::string failed_dir = "failed to create temporary directory";
    if (!sodium_ready()) return std::unexpected(failed_dir);

    std::error_code ec;
    const std::filesystem::path folder = temp_root / ("talmira-update-" + random_hex(16));
    // create_directory answers false when the name exists: never write into a folder that
    // someone else made.
    if (!std::filesystem::create_directory(folder, ec) || ec) return std::unexpected(failed_dir);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);

    const std::filesystem::path file = folder / file_name(installer.kind);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(installer.bytes.data()),
              static_cast<std::streamsize>(installer.bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only here. The state is
    // therefore read after it, and also covers a failed open or write.
    out.close();
    bool written = static_cast<bool>(out);
    if (written && installer.kind == PayloadKind::AppImage) {
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        // An AppImage that could not be made executable counts as not written.
        written = !ec;
    }
    // The folder goes together with any partial file. The result of the removal is ignored, and
    // the write failure is what the caller hears of.
    if (!written) {
        std::filesystem::remove_all(folder, ec);
        return std::unexpected("failed to write the installer to " + path_to_utf8(file));
    }
    return file;
}

}  // namespace talmira::updater
