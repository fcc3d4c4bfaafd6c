#pragma once
// Endpoint URL templates: a release server may route by the running version and target,
// so the configured URL may carry placeholders that are filled in before each request.
#include <string>
#include <string_view>

#include "updater/target.h"

namespace talmira::updater {

// Replaces "{{current_version}}" (percent-encoded), "{{target}}" (the OS), "{{arch}}" and
// "{{bundle_type}}" (the installer kind), each also in its percent-encoded spelling
// "%7B%7B…%7D%7D" (upper or lower hex), as URL tools tend to leave them.
std::string substitute_endpoint_variables(std::string_view url, std::string_view current_version,
                                          const Target& target);

}  // namespace talmira::updater
