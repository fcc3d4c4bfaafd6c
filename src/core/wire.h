#pragma once
// JSON shapes of the records at the command interface: compact, keys in a fixed order, every
// key present (absent values as null), UTF-8 written as is.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.h"

namespace talmira {

using Json = nlohmann::ordered_json;

// "null", "a boolean", "a number", "a string", "an array" or "an object", for error texts.
std::string_view json_type_name(const Json& v);

// The reasons' stored words, in order.
Json reason_words(Reasons reasons);
Json to_json(const Backup& b);
Json to_json(const CheckRun& r);
Json to_json(const std::vector<Backup>& list);
Json to_json(const std::vector<CheckRun>& list);

// Compact text of a JSON value; invalid UTF-8 (a damaged database text) becomes U+FFFD
// instead of failing the whole answer.
std::string dump_compact(const Json& value);

// Parses JSON text, rejecting an object that repeats a key anywhere in the document; the
// error names the key.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Strict read of a backup to add: an object with string "name", "path" and a "schedule" of
// exactly "daily", "weekly" or "monthly" (other keys ignored), or an array of exactly those
// three values in that order. The error names the offending key or value.
// The object form may also hold "exclude": an array of pattern strings (blank ones dropped,
// the others trimmed; whether they parse is not looked at here) and "ping_url", a string
// (whether it is an address is for parse_ping_url to say).
std::expected<NewBackup, std::string> new_backup_from_json(const Json& value);

// Strict read of a change of a backup: an object with any of "name", "path" (strings, not
// blank, the path without NUL), "schedule", "exclude" and "ping_url" as for a new backup, and
// nothing else.
std::expected<BackupChanges, std::string> backup_changes_from_json(const Json& value);

}  // namespace talmira
