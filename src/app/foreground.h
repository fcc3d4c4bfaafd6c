#pragma once
// Bringing the running instance's window to the front when a later launch hands over.
//
// Windows lets a process take the foreground only when the one that has it allows so; the
// launch the user just started has it, so it allows the instance it connected to before it
// asks it to show. Elsewhere the window manager decides and this does nothing.
#include <QLocalSocket>

namespace talmira::app {

// `socket` is connected to the running instance's server.
void allow_server_to_take_foreground(const QLocalSocket& socket);

// The app hands the right on to its window process (`pid`, 0 for none), which shows the
// window in its place.
void allow_process_to_take_foreground(qint64 pid);

}  // namespace talmira::app
