/*
 * Sorts a Windows directory entry by its attribute bits, testing for links first because a
 * junction carries the directory bit too.
 */
#include "platform/find_entry.h"

namespace talmira::platform {

FindEntryKind classify_find_entry(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if ((attributes & kAttributeReparsePoint) != 0 && (reparse_tag & kReparseTagNameSurrogate) != 0)
        return FindEntryKind::link;
    if ((attributes & kAttributeDirectory) != 0) return FindEntryKind::directory;
    return FindEntryKind::file;
}

}  // namespace talmira::platform
