/*
 * Turns the typed text into a normalised absolute path and asks check_backup_folder about it,
 * giving back either the path or one printable line of refusal.
 */
#include "cli/folder_arg.h"

#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "cli/output.h"
#include "core/backup_folder.h"

namespace talmira::cli {

std::expected<std::string, std::string> typed_folder(std::string_view typed) {
    auto folder = path_from_utf8(typed);
    std::error_code error;
    if (!typed.starts_with('~')) {
        folder = std::filesystem::absolute(folder, error).lexically_normal();
        // A trailing slash leaves an empty last name: "/media/a/" becomes "/media/a", while a bare
        // "/" has no relative part and stays.
        if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
    }
    if (error) return std::unexpected("папка не найдена: " + in_quotes(typed));
    auto presence = check_backup_folder(path_to_utf8(folder));
    if (!presence) return std::unexpected(presence.error() + ": " + in_quotes(typed));
    if (*presence == FolderPresence::not_found)
        return std::unexpected("папка не найдена: " + in_quotes(typed));
    return path_to_utf8(folder);
}

}  // namespace talmira::cli
