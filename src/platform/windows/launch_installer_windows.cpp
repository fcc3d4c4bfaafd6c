#include "platform/launch_installer.h"

#include <windows.h>
// shellapi.h needs the types that windows.h declares.
#include <shellapi.h>

#include "platform/windows/win32.h"

namespace talmira::platform {
namespace {

std::expected<std::wstring, std::string> to_wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) return std::unexpected("the installer's parameters are not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return wide;
}

}  // namespace

std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                  const std::string& parameters,
                                                  const std::vector<std::string>& /*arguments*/) {
    auto wide_parameters = to_wide(parameters);
    if (!wide_parameters) return std::unexpected(wide_parameters.error());

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: the process ends right after this returns, so the launch must be complete
    // by then. FLAG_NO_UI: a failure comes back as text instead of a shell dialog.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = wide_parameters->c_str();
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info)) return std::unexpected(error_text(GetLastError()));
    return {};
}

}  // namespace talmira::platform
