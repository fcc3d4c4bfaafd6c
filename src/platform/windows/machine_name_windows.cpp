#include <windows.h>

#include <optional>

#include "platform/machine_name.h"
#include "platform/windows/win32.h"

namespace talmira::platform {
namespace {

std::optional<std::wstring> computer_name(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    // The first call only tells the size, its terminating null counted.
    ::GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring name(size, L'\0');
    if (!::GetComputerNameExW(format, name.data(), &size) || size == 0) return std::nullopt;
    name.resize(size);
    return name;
}

}  // namespace

std::string machine_name() {
    // The DNS host name keeps the case and the length the user gave the computer; the
    // NetBIOS name is upper-case and cut to 15 characters, and stands in where there is none.
    for (const auto format : {ComputerNamePhysicalDnsHostname, ComputerNamePhysicalNetBIOS})
        if (const auto name = computer_name(format)) return utf8_from_wide(*name);
    return "компьютер";
}

}  // namespace talmira::platform
