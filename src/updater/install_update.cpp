/*
 * Chains the steps from a download to a runnable command, each fed by the one before. The checked
 * bytes yield an installer with its kind, writing that yields a path, and the path goes into the
 * command. The first step to fail returns its error text, and the later ones do not run.
 */
#include "updater/install_update.h"

#include "updater/installer_file.h"
#include "updater/payload.h"
#include "updater/release_signature.h"

namespace talmira::updater {

std::expected<PreparedInstall, std::string> prepare_install_file(
    const FoundUpdate& update, std::span<const std::uint8_t> downloaded,
    const UpdaterSettings& settings, const InstallEnvironment& environment) {
    // Checks the bytes exactly as downloaded, before extract_installer has to parse them.
    if (auto ok = verify_release(downloaded, update.signature, settings.pubkey,
                                 update.release_version, settings.require_signed_version);
        !ok) {
        return std::unexpected(ok.error());
    }
    auto installer = extract_installer(downloaded, environment.os);
    if (!installer) return std::unexpected(installer.error());
    auto file = write_installer(*installer, environment.temp_dir);
    if (!file) return std::unexpected(file.error());

    const InstallRequest request{
        .mode = settings.install_mode,
        .installer_args = settings.installer_args,
        .relaunch = environment.relaunch,
        .app_args = environment.app_args,
    };
    // Goes by the kind of what was taken out, not of the download; kinds that break out get the
    // setup-program command below.
    switch (installer->kind) {
        case PayloadKind::InstallerPackage:
            return PreparedInstall{
                installer_package_command(*file, environment.system_root, request), *file};
        case PayloadKind::DebianPackage:
        case PayloadKind::RpmPackage:
        case PayloadKind::AppImage:
            return PreparedInstall{desktop_open_command(*file), *file};
        case PayloadKind::Zip:  // extract_installer answers what was inside
        case PayloadKind::SetupProgram:
            break;
    }
    return PreparedInstall{setup_program_command(*file, request), *file};
}

}  // namespace talmira::updater
