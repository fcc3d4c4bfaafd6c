/*
 * Decides by exact name what a call from the page may reach, and words the two kinds of refusal.
 * App commands are settled before the permission table is read, so they need no entry there; a
 * name found in neither is refused.
 */
#include "app/permissions.h"

#include <algorithm>
#include <cctype>

#include "app/app_config.h"
#include "base/utf8.h"
#include "core/commands.h"

namespace talmira::app {

PageAccess page_access(std::string_view name) {
    if (is_app_command(name)) return PageAccess::AppCommand;
    const bool listed =
        std::find(kPagePermissions.begin(), kPagePermissions.end(), name) != kPagePermissions.end();
    return listed ? PageAccess::Permitted : PageAccess::Refused;
}

std::string refused_text(std::string_view name) {
    return program_fault_text("operation " + quote_input(name) + " is not permitted for this page");
}

std::string unsupported_text(std::string_view name) {
    return program_fault_text("operation " + quote_input(name) + " is not supported");
}

bool is_openable_scheme(std::string_view scheme) {
    std::string lower(scheme);
    // The unsigned char matters: tolower on a negative char is undefined behaviour. "HTTPS" is
    // looked up as "https", so an entry with capitals would never match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kOpenableSchemes.begin(), kOpenableSchemes.end(), lower) !=
           kOpenableSchemes.end();
}

}  // namespace talmira::app
