#pragma once
// Where the single-instance lock and the hand-over server live: per user, keyed by the
// application identifier.
#include <QString>

namespace talmira::app {

QString instance_lock_path();
QString instance_server_name();

// The server a window process connects to, `unique` telling one start of the app from
// another: beside the instance's own on Linux (a private folder, so no socket is left in the
// temp folder; short, since a socket's path is at most 107 bytes), a pipe of its own on
// Windows.
QString window_server_name(const QString& unique);

}  // namespace talmira::app
