/*
 * Holds the calling thread in Windows background mode for the object's lifetime, so construct and
 * destroy it on one thread.
 */
#include <windows.h>

#include "platform/background.h"

namespace talmira::platform {

BackgroundReading::BackgroundReading() {
    if (::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) previous_ = 1;
}

BackgroundReading::~BackgroundReading() {
    if (previous_ >= 0) (void)::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
}

}  // namespace talmira::platform
