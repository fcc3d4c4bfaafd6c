#pragma once
// The text of the XDG autostart entry that starts the program at sign-in.
#include <string>
#include <string_view>

namespace talmira::app {

// The Exec= value for a program path: quoted as one argument per the desktop-entry rules,
// then escaped as a key-file string, with "%" doubled so it is no field code.
std::string desktop_exec_value(std::string_view program);

// The whole entry for `program`; its Exec line passes the sign-in argument
// (kAutostartArgument), so that start keeps to the tray.
std::string autostart_desktop_entry(std::string_view program);

}  // namespace talmira::app
