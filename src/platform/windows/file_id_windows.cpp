#include "platform/file_id.h"
#include "platform/windows/win32.h"

namespace talmira::platform {

std::optional<FileId> file_id(const std::filesystem::path& path) {
    // No access right is needed to read a file's identity, and sharing everything keeps the
    // open from disturbing anyone; backup semantics lets the path name a directory too.
    const HANDLE raw = ::CreateFileW(win32_path(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
    const UniqueHandle handle(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(raw, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, join_dwords(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace talmira::platform
