#pragma once
// Files a backup leaves out: patterns the user writes, one per line, matched against a file's
// key (its path inside the backup folder, "/" between names on every system):
//   *  any run of characters within one name      ?  one character within one name
//   ** any number of whole folders (only as a name of its own: "**/x", "a/**", "a/**/b")
//   a pattern without "/" matches a file's name at any depth ("Thumbs.db", "*.tmp", "~$*");
//   a pattern ending in "/" matches a folder and everything below it (".Trash-1000/");
//   any other pattern matches the whole key from the folder's top ("/" in front is allowed).
// Every other character stands for itself ("[" too). Names compare case-insensitively where
// the system's names do (Windows).
//
// A check asks about every file and folder of a backup, so a match costs at most the
// pattern's length times the key's, however many "**" the pattern holds. The rules are
// parsed once per check; matching keeps nothing between calls and may run on any thread.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmira {

// The work a match did, for the tests and the benchmark that show what it grows with: one
// step per name pattern tried against a name and per character a name pattern compared.
struct MatchStats {
    std::size_t steps = 0;
};

class ExcludeRules {
  public:
    ExcludeRules() = default;

    // The patterns as the user gave them; blank lines are skipped. The error names the first
    // line (from 1) that cannot be taken and why, in one line.
    static std::expected<ExcludeRules, std::string> parse(const std::vector<std::string>& lines);
    // Why parse would not take the pattern as a line ("два / подряд"), for a caller that says
    // itself where the pattern came from; none when it would, and for a blank one.
    static std::optional<std::string> fault_of(std::string_view pattern);

    bool empty() const { return rules_.empty(); }
    // Whether a folder (its key) is left out with everything below it, by itself or by a
    // folder above it.
    bool excludes_folder(std::string_view folder_key, MatchStats* stats = nullptr) const;
    // Whether a file is left out by a file pattern (its folders are asked separately).
    bool excludes_file_name(std::string_view file_key, MatchStats* stats = nullptr) const;
    // Both: whether the file with this key is left out.
    bool excludes(std::string_view file_key, MatchStats* stats = nullptr) const;

  private:
    struct Rule {
        // The pattern's names, folded where case does not count; "**" never twice in a row.
        std::vector<std::string> names;
        bool anywhere = false;  // no "/" but a trailing one: matches at any depth
        bool folder = false;    // ended in "/"
    };

    static std::expected<Rule, const char*> parse_rule(std::string_view pattern);

    std::vector<Rule> rules_;
};

// The patterns as stored: one per line.
std::string join_patterns(const std::vector<std::string>& patterns);
std::vector<std::string> split_patterns(std::string_view stored);

}  // namespace talmira
