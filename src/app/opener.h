#pragma once
// The link opener: URLs go to the system's default handler, but only http, https, mailto and
// tel. A file or folder is revealed selected in the desktop's file manager, or else by
// opening the folder that contains it; a file that is gone, by its folder while that is
// there. Never is the file itself opened. GUI thread; errors are one line of Russian for
// the page.
#include <string>

#include "app/reply.h"

namespace talmira::app {

Result open_url(const std::string& url);
// Answers exactly once, on the GUI thread, possibly after it returned: the file manager is
// asked without blocking the window.
void reveal(const std::string& path, const Reply& answer);

}  // namespace talmira::app
