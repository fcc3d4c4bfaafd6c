#include <windows.h>

#include "platform/name_case.h"

namespace talmira::platform {

bool names_differ_by_case() {
    return false;
}

std::filesystem::path::string_type fold_name_case(std::filesystem::path::string_type name) {
    if (name.empty()) return name;
    std::wstring out(name.size(), L'\0');
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, name.data(),
                                  static_cast<int>(name.size()), out.data(),
                                  static_cast<int>(out.size()), nullptr, nullptr, 0);
    // Lower case never needs more units; a failure leaves the name as it is.
    if (n <= 0) return name;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace talmira::platform
