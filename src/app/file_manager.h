#pragma once
// Shows a file selected in the desktop's file manager: org.freedesktop.FileManager1 on the
// session bus on Linux, the shell on Windows. GUI thread. `done` is called exactly once, on
// the GUI thread, possibly after the call returned: true when the file manager took the
// file, false when there is none or it refused.
#include <QString>
#include <functional>

namespace talmira::app {

void show_in_file_manager(const QString& file, std::function<void(bool shown)> done);

}  // namespace talmira::app
