/*
 * Does nothing with the socket; the call has no effect here.
 */
#include "app/foreground.h"

namespace talmira::app {

void allow_server_to_take_foreground(const QLocalSocket&) {}

}  // namespace talmira::app
