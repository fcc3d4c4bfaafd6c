#pragma once
// Start at sign-in: an XDG autostart entry on Linux, the HKCU Run key on Windows. Only the
// page switches it; the application never switches it on by itself. GUI thread.
#include <expected>
#include <string>

namespace talmira::app::autostart {

std::expected<void, std::string> enable();
std::expected<void, std::string> disable();
std::expected<bool, std::string> is_enabled();

// Brings an entry that an earlier version of this very program wrote (without the sign-in
// argument) up to date, so a start at sign-in keeps to the tray after an upgrade too. No
// entry, the current one, or one for another copy of the program is left as it is.
std::expected<void, std::string> refresh();

}  // namespace talmira::app::autostart
