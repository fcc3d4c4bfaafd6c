#include "updater/sodium_init.h"

#include <sodium.h>

namespace talmira::updater {

bool sodium_ready() {
    // sodium_init() is itself safe to call repeatedly; the static keeps it to one call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace talmira::updater
