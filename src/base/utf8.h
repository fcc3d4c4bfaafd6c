#pragma once
// UTF-8 checks and lossy conversions for names that come from the file system.
#include <filesystem>
#include <string>
#include <string_view>

namespace talmira {

bool is_valid_utf8(std::string_view bytes);

// Bytes to UTF-8 text: every byte that is not part of a well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when some unit is a surrogate without its partner: text that is not valid Unicode.
bool has_lone_surrogate(std::u16string_view units);

// The text without the spaces and tabs around it, as what a user typed into one field is taken.
std::string_view trim_blanks(std::string_view text);

// The text as valid UTF-8 (utf8_lossy) cut to at most `max_bytes` bytes between two
// characters.
std::string utf8_cut(std::string_view text, std::size_t max_bytes);

// UTF-16 code units to UTF-8 text: every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// A piece of outside input as an error text may repeat it: at most `max_chars` characters
// (then "…"), control characters escaped ("\n", "\t", "\x1b"), invalid bytes as "\xff",
// so that every error stays one short line whatever the input was.
std::string quote_input(std::string_view text, std::size_t max_chars = 100);

// A native path from UTF-8 text (UTF-16 on Windows, the bytes themselves elsewhere).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text: converted from UTF-16 on Windows, the bytes themselves elsewhere
// (which need not be valid UTF-8 there).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace talmira
