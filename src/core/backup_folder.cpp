#include "core/backup_folder.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "platform/name_case.h"

namespace talmira {
namespace {

std::filesystem::path::string_type folder_key(std::string_view path) {
    auto folder = path_from_utf8(path).lexically_normal();
    // "D:\Backups\" is "D:\Backups"; a root keeps the separator that makes it one.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return platform::fold_name_case(folder.native());
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
    return folder_key(a) == folder_key(b);
}

std::string folder_taken_text(std::string_view name) {
    return "Эта папка уже отслеживается как «" + std::string(name) + "»";
}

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
