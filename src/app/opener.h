#pragma once
// The link opener: URLs go to the system's default handler, but only http, https, mailto and
// tel; a file or folder is revealed by opening the folder that contains it (also when the
// file itself is gone), never by opening the file. GUI thread.
#include <string>

#include "app/reply.h"

namespace talmira::app {

Result open_url(const std::string& url);
Result reveal(const std::string& path);

}  // namespace talmira::app
