#pragma once
// Where the single-instance lock and the hand-over server live: per user, keyed by the
// application identifier.
#include <QString>

namespace talmira::app {

QString instance_lock_path();
QString instance_server_name();

}  // namespace talmira::app
