#pragma once
// What the page may ask of the native side: the app commands always, a native operation
// only when the compiled-in permission table lists it.
#include <string>
#include <string_view>

namespace talmira::app {

enum class PageAccess { AppCommand, Permitted, Refused };

// No call of the page needs longer arguments (in characters); a longer one is refused before
// it is read at all.
inline constexpr long long kMaxPageArgsLength = 1 << 20;

PageAccess page_access(std::string_view name);

// The one-line answers for a refused operation and for a permitted one the shell lacks.
std::string refused_text(std::string_view name);
std::string unsupported_text(std::string_view name);

// True for the schemes the link opener hands to the system (compared without case).
bool is_openable_scheme(std::string_view scheme);

}  // namespace talmira::app
