#pragma once
// What an entry of a Windows directory listing (FindFirstFileExW) is to the folder walk,
// decided from its attributes and reparse tag alone. Pure, so the rule is tested everywhere.
#include <cstdint>

namespace talmira::platform {

// The values of FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT and the name-surrogate
// bit of a reparse tag (IsReparseTagNameSurrogate); the Windows walk asserts they match.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

enum class FindEntryKind {
    file,       // taken into the inventory
    directory,  // entered
    link,       // symbolic link, junction or other name surrogate: neither entered nor taken
};

// `reparse_tag` is WIN32_FIND_DATAW::dwReserved0, meaningful only with the reparse-point
// attribute. Reparse points that are not name surrogates (cloud placeholders, deduplicated
// files) are ordinary files or directories.
FindEntryKind classify_find_entry(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace talmira::platform
