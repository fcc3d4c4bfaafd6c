#include <windows.h>

#include "app/foreground.h"

namespace talmira::app {

void allow_server_to_take_foreground(const QLocalSocket& socket) {
    // On Windows the local socket is a named pipe, and its descriptor is the pipe's handle.
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG server_pid = 0;
    // Best effort: without it the window only flashes in the taskbar.
    if (pipe != nullptr && GetNamedPipeServerProcessId(pipe, &server_pid))
        AllowSetForegroundWindow(server_pid);
}

void allow_process_to_take_foreground(qint64 pid) {
    if (pid > 0) AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace talmira::app
