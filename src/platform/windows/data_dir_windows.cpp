// windows.h first: the headers below need its types.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/data_dir.h"

namespace talmira::platform {

std::expected<std::filesystem::path, std::string> roaming_data_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    // The caller must free this string with CoTaskMemFree even when the call fails, so it is owned
    // before the result is checked.
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
    if (FAILED(hr) || !raw)
        return std::unexpected(std::string("SHGetKnownFolderPath(FOLDERID_RoamingAppData) failed"));
    // The path copies the text before `owned` frees it.
    return std::filesystem::path(raw);
}

}  // namespace talmira::platform
