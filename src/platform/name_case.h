#pragma once
// Whether the system's file names differ by case, and the one case to compare them in where
// they do not (Windows: the invariant lower case, as NTFS compares names).
#include <filesystem>

namespace talmira::platform {

// False where "Thumbs.db" and "THUMBS.DB" name the same file.
bool names_differ_by_case();

// The name in the case names are compared in; unchanged where case counts.
std::filesystem::path::string_type fold_name_case(std::filesystem::path::string_type name);

}  // namespace talmira::platform
