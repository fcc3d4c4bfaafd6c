#pragma once
// The system's text for an errno value, as every POSIX source reports it.
#include <string>
#include <system_error>

namespace talmira::platform {

inline std::string errno_text(int error) {
    return std::system_category().message(error);
}

}  // namespace talmira::platform
