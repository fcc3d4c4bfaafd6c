#include "platform/windows/win32.h"

#include <string_view>

namespace talmira::platform {
namespace {

// Below this length every Win32 call accepts a path as it is, directories included (their
// limit is MAX_PATH less room for an 8.3 name, 248).
constexpr std::size_t kPlainPathLimit = 240;

struct LocalFreer {
    void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
};

}  // namespace

std::wstring win32_path(const std::filesystem::path& path) {
    const std::wstring& plain = path.native();
    if (plain.size() < kPlainPathLimit || plain.starts_with(LR"(\\?\)") ||
        plain.starts_with(LR"(\\.\)"))
        return plain;
    // The extended-length form is taken literally, so the path is made absolute and its "/",
    // "." and ".." resolved first, as Win32 would have done for a short path.
    const DWORD needed = ::GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return plain;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(plain.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return plain;
    full.resize(written);
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::string error_text(DWORD error) {
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(raw);
    if (length == 0 || raw == nullptr) return "Windows error " + std::to_string(error);
    std::wstring_view text(raw, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    return utf8_from_wide(text);
}

std::string utf8_from_wide(std::wstring_view text) {
    const int size = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace talmira::platform
