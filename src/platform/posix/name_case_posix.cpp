/*
 * Treats file names as case-sensitive, so folding hands each name back unchanged.
 */
#include "platform/name_case.h"

namespace talmira::platform {

bool names_differ_by_case() {
    return true;
}

std::filesystem::path::string_type fold_name_case(std::filesystem::path::string_type name) {
    return name;
}

}  // namespace talmira::platform
