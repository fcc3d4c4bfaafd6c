#pragma once
// The computer's name, as messages sent elsewhere say where they come from.
#include <string>

namespace talmira::platform {

// The name the user knows the computer by, UTF-8: its DNS host name (Windows: the physical
// one, else its NetBIOS name); "компьютер" when the system gives none.
std::string machine_name();

}  // namespace talmira::platform
