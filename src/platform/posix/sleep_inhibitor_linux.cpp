#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/system_bus.h"
#include "platform/sleep_inhibitor.h"

namespace talmira::platform {
namespace {

// A run waits for this before it starts: logind answers at once or not at all.
constexpr std::chrono::seconds kLogindTimeout{1};

}  // namespace

SleepInhibitor::SleepInhibitor(std::string_view why) {
    const SystemBus bus = open_system_bus(kLogindTimeout);
    if (!bus) return;
    BusError error;
    sd_bus_message* raw = nullptr;
    const std::string reason(why);
    if (sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", error.get(), &raw, "ssss",
                           "sleep:idle", "Тальмира", reason.c_str(), "block") < 0)
        return;
    const BusMessage reply(raw);
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return;
    // The reply owns its descriptor and closes it with itself; the inhibitor lasts while a
    // copy of it is open, and no child process may inherit that copy.
    handle_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void SleepInhibitor::release() noexcept {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

}  // namespace talmira::platform
