#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/background.h"

namespace talmira::platform {

#if defined(__linux__)
namespace {

// From the kernel's ioprio interface, which libc does not wrap.
constexpr int kWhoProcess = 1;  // with id 0: the calling thread
constexpr int kClassShift = 13;
constexpr int kClassIdle = 3;
constexpr int kBackgroundNice = 10;

}  // namespace

BackgroundReading::BackgroundReading() {
    const long current = ::syscall(SYS_ioprio_get, kWhoProcess, 0);
    if (current >= 0 && ::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift) == 0)
        previous_ = static_cast<int>(current);
    // On Linux a nice value belongs to the thread named by its id.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && nice < kBackgroundNice)
        (void)::setpriority(PRIO_PROCESS, thread, kBackgroundNice);
}

BackgroundReading::~BackgroundReading() {
    if (previous_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, previous_);
}
#else
BackgroundReading::BackgroundReading() = default;
BackgroundReading::~BackgroundReading() = default;
#endif

}  // namespace talmira::platform
