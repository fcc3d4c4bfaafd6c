#pragma once
// What a backup's path must be: the full path of a folder. A check runs later, from a timer
// or another program, with no working folder and no shell of the user's, so a relative path
// or a "~" would name some other place or none, and a file has nothing to check. A folder that
// is not there now is still taken: its disk may be one that is plugged in now and then.
#include <expected>
#include <string>
#include <string_view>

namespace talmira {

inline constexpr std::string_view kRelativeFolderMessage =
    "Укажите полный путь к папке — относительный путь не подходит";
inline constexpr std::string_view kHomeFolderMessage =
    "Укажите полный путь к папке — «~» здесь не раскрывается";
inline constexpr std::string_view kFileNotFolderMessage = "Это путь к файлу, а нужна папка";
// Not a refusal: said beside a backup taken with a folder that is not there now.
inline constexpr std::string_view kFolderNotFoundNote =
    "Папка сейчас не найдена — если это диск, который подключается иногда, всё в порядке: "
    "проверка дождётся его";

// Where a backup keeps what a heal replaced (heal.h): <backup folder>/.talmira-damaged/<date>/
// <the file's path>. Its checks never walk it; nothing of Тальмира ever deletes it.
inline constexpr std::string_view kDamagedFolder = ".talmira-damaged";

enum class FolderPresence { found, not_found };

// Whether two backup paths name one folder as this system tells paths apart: with the same
// names in the same order, a separator at the end or a "." between them making no difference,
// and on Windows whatever the case of the letters and whichever separator. A second backup of
// one folder would only check it twice and report it twice. The disk is not looked at: a link
// to the folder, or another mount of its disk, counts as another folder.
bool same_folder(std::string_view a, std::string_view b);

// The refusal of a folder that the backup named `name` watches already.
std::string folder_taken_text(std::string_view name);

// Whether the UTF-8 `path` will do as a backup's folder, and whether it is there now; the
// error is one of the messages above. Full means "/…" on POSIX, and "C:\…" or
// "\\server\share\…" on Windows ("\…" without a drive is not). Looks at the disk once, so it
// may wait for a share that hangs: call it without the `Db` lock.
std::expected<FolderPresence, std::string> check_backup_folder(std::string_view path);

}  // namespace talmira
