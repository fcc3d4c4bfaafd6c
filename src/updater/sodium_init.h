#pragma once
// libsodium must be initialised once before use; this does it on first call, from any
// thread, and reports whether the library is usable.
namespace talmira::updater {

bool sodium_ready();

}  // namespace talmira::updater
