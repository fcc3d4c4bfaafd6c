#pragma once
// The window process (talmira-window): the main window and its page, started by the app when
// its window is wanted and ended by it once the window has stayed hidden for a while, so the
// app in the tray holds no web engine at all. Started by anything else (no server to
// connect to, no token), it says so in one line and ends with 2.
namespace talmira::app {

int run_window(int argc, char** argv);

}  // namespace talmira::app
