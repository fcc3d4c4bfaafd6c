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

// The text's code points; every byte that is not part of a well-formed sequence is U+FFFD,
// as utf8_lossy has it.
std::u32string code_points(std::string_view text);

// Code points as UTF-8 text; a surrogate or a value past U+10FFFF becomes U+FFFD.
std::string utf8_from_code_points(std::u32string_view text);

// Unicode's simple case folding (CaseFolding.txt, statuses C and S) of the Latin, Greek and
// Cyrillic letters (the blocks Basic Latin to Latin Extended-B, Greek and Coptic, Cyrillic and
// its Supplement, Latin Extended Additional, Cyrillic Extended-B): for them, the lower-case
// letter. "ДОКУМЕНТЫ" and "Документы" both give "документы", "ẞ" gives "ß", a final "ς" gives
// "σ"; "İ", whose folding is two characters, and every other character stay as they are. Two
// texts that are equal but for the case of their letters fold to the same text.
char32_t fold_case(char32_t c);
std::string fold_case(std::string_view text);

// How many columns a terminal gives the text: none for a combining mark or a zero-width
// character, two for a wide East Asian or emoji character, one for any other (invalid bytes
// as U+FFFD). For lining texts up in columns, where a byte count is wrong for all but ASCII.
std::size_t display_width(std::string_view text);

// A native path from UTF-8 text (UTF-16 on Windows, the bytes themselves elsewhere).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text: converted from UTF-16 on Windows, the bytes themselves elsewhere
// (which need not be valid UTF-8 there).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace talmira
