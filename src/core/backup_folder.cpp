#include "core/backup_folder.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"

namespace talmira {

std::expected<FolderPresence, std::string> check_backup_folder(std::string_view path) {
    const auto folder = path_from_utf8(path);
    if (!folder.is_absolute())
        return std::unexpected(
            std::string(path.starts_with('~') ? kHomeFolderMessage : kRelativeFolderMessage));
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    // A folder that cannot be looked at now (unplugged, not mounted, refused) may well be
    // there later; only something found there that is not a folder is known to be wrong.
    if (error || !std::filesystem::exists(status)) return FolderPresence::not_found;
    if (!std::filesystem::is_directory(status))
        return std::unexpected(std::string(kFileNotFolderMessage));
    return FolderPresence::found;
}

}  // namespace talmira
