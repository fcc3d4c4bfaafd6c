#pragma once
// The name the app is known by to the system: its data folder, its desktop entry, its
// notifications. The command-line program finds the app's database by it.
#include <string_view>

namespace talmira {

inline constexpr std::string_view kIdentifier = "ru.talmira.desktop";

}  // namespace talmira
