#include <unistd.h>

#include "platform/machine_name.h"

namespace talmira::platform {

std::string machine_name() {
    // POSIX allows 255 bytes; a longer name may come back without its terminating null.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "компьютер";
}

}  // namespace talmira::platform
