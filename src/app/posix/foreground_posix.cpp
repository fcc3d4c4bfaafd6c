/*
 * Both functions do nothing here, so callers can call them unconditionally.
 */
#include "app/foreground.h"

namespace talmira::app {

void allow_server_to_take_foreground(const QLocalSocket&) {}

void allow_process_to_take_foreground(qint64) {}

}  // namespace talmira::app
