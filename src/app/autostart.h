#pragma once
// Start at sign-in: an XDG autostart entry on Linux, the HKCU Run key on Windows. Only the
// page switches it; the application never switches it on by itself. GUI thread.
#include <expected>
#include <string>

namespace talmira::app::autostart {

std::expected<void, std::string> enable();
std::expected<void, std::string> disable();
std::expected<bool, std::string> is_enabled();

}  // namespace talmira::app::autostart
