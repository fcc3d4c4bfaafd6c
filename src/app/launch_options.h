#pragma once
// How the program was started. The start-at-sign-in entry passes one argument of its own, so
// a start at sign-in keeps to the tray while a start by hand opens the window. Every other
// argument is left alone: the program takes no options, and the web engine must take none
// from it either.
#include <span>
#include <string>
#include <string_view>

namespace talmira::app {

// The argument the sign-in entry (the XDG autostart file, the Windows Run value) passes.
inline constexpr std::string_view kAutostartArgument = "--autostart";

struct LaunchOptions {
    bool at_sign_in = false;  // started by the sign-in entry: no window, only the tray
};

// `args` without the program's own name.
LaunchOptions read_launch_options(std::span<const std::string_view> args);
LaunchOptions read_launch_options(int argc, char** argv);

// The Windows Run value for `program` (a native path): quoted, so a path with spaces is one
// program and not a program plus arguments, then the sign-in argument. A Windows path holds
// no quote, so nothing inside needs escaping.
std::string run_key_command(std::string_view program);

}  // namespace talmira::app
