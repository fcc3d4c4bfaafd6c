/*
 * Translates between the program's records and JSON, in both directions. Outgoing records become
 * objects whose absent values are written as null, and dump_compact turns them into text. Incoming
 * text goes through parse_json_strict, and the resulting value through new_backup_from_json or
 * backup_changes_from_json, which share the small field readers for types, schedules and patterns.
 * Parsing stops at the first problem and returns one line naming the field or the type that was
 * wrong. Whether a path exists or a pattern parses is not examined here.
 */
#include "core/wire.h"

#include "base/utf8.h"

#include <set>

namespace talmira {
namespace {

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Thrown out of the parser callback to stop the parse. It is not derived from Json::exception, so
// parse_json_strict can tell a repeated key from a syntax error.
struct DuplicateKey {
    std::string key;
};

// `key` serves just the message; the caller has already found the value. A JSON null counts as a
// wrong type, not as an absent field.
std::expected<std::string, std::string> string_field(const Json& v, std::string_view key) {
    if (!v.is_string())
        return std::unexpected("invalid type for `" + std::string(key) +
                               "`: " + std::string(json_type_name(v)) + ", expected a string");
    return v.get<std::string>();
}

std::expected<bool, std::string> bool_field(const Json& v, std::string_view key) {
    if (!v.is_boolean())
        return std::unexpected("invalid type for `" + std::string(key) +
                               "`: " + std::string(json_type_name(v)) + ", expected a boolean");
    return v.get<bool>();
}

std::expected<Schedule, std::string> schedule_field(const Json& v) {
    auto s = string_field(v, "schedule");
    if (!s) return std::unexpected(s.error());
    // The type was tested first, so 5 is reported as a wrong type, while an unknown word is
    // reported as an unknown variant with the allowed ones listed.
    auto parsed = schedule_from_exact_text(*s);
    if (!parsed)
        return std::unexpected("unknown variant `" + quote_input(*s) +
                               "` for `schedule`, expected one of `daily`, `weekly`, `monthly`");
    return *parsed;
}

std::expected<std::vector<std::string>, std::string> exclude_field(const Json& v) {
    if (!v.is_array())
        return std::unexpected("invalid type for `exclude`: " + std::string(json_type_name(v)) +
                               ", expected an array of strings");
    std::vector<std::string> patterns;
    for (const auto& item : v) {
        // An item is read under the array's name, so [7] gives "invalid type for `exclude`: a
        // number, expected a string". One bad item refuses the whole list.
        auto p = string_field(item, "exclude");
        if (!p) return std::unexpected(p.error());
        patterns.push_back(std::move(*p));
    }
    // Kept as the user wrote them, blank lines and the spaces around a pattern left out; whether
    // they parse is for the command to say, in the user's words.
    std::vector<std::string> kept;
    // For example, ["  *.tmp ", "", "cache"] becomes ["*.tmp", "cache"], with the order kept.
    for (const auto& p : patterns)
        if (const auto pattern = trim_blanks(p); !pattern.empty()) kept.emplace_back(pattern);
    return kept;
}

}  // namespace

// The names carry their article because they are dropped straight into sentences such as "invalid
// type: an array, expected ...". The three number kinds of the JSON library share one name, and
// its binary and discarded kinds fall to the default.
std::string_view json_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

Json reason_words(Reasons reasons) {
    // Made an array up front: a default Json is null, so without this an empty set of reasons
    // would be written as null instead of []. The list overloads below do the same.
    Json words = Json::array();
    for (const Reason r : reasons.list()) words.push_back(reason_word(r));
    return words;
}

// Every key is written each time, with null for an optional that has no value, so a reader need
// not tell a missing key from an empty one.
Json to_json(const Backup& b) {
    Json j = Json::object();
    j["id"] = b.id;
    j["name"] = b.name;
    j["path"] = b.path;
    j["schedule"] = to_text(b.schedule);
    j["created_at"] = b.created_at;
    j["last_check_at"] = optional_text(b.last_check_at);
    j["last_status"] = to_text(b.last_status);
    j["last_message"] = optional_text(b.last_message);
    j["exclude"] = b.exclude;
    j["ping_url"] = b.ping_url;
    j["ping_failure"] = optional_text(b.ping_failure);
    j["last_reasons"] = reason_words(b.last_reasons);
    j["append_only"] = b.append_only;
    return j;
}

Json to_json(const CheckRun& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["backup_id"] = r.backup_id;
    j["started_at"] = r.started_at;
    j["finished_at"] = r.finished_at;
    j["status"] = to_text(r.status);
    j["message"] = r.message;
    j["files_scanned"] = r.files_scanned;
    j["files_sampled"] = r.files_sampled;
    j["files_changed_unexpectedly"] = r.files_changed_unexpectedly;
    j["files_missing"] = r.files_missing;
    j["newest_file_at"] = optional_text(r.newest_file_at);
    j["files_unreadable"] = r.files_unreadable;
    j["files_moved"] = r.files_moved;
    j["reasons"] = reason_words(r.reasons);
    j["kind"] = to_text(r.kind);
    j["files_healed"] = r.files_healed;
    // Zero and none are different here: a count of 0 is written as 0, and a run without a count as
    // null.
    j["files_date_changed"] = r.files_date_changed ? Json(*r.files_date_changed) : Json(nullptr);
    j["files_encrypted"] = r.files_encrypted;
    return j;
}

Json to_json(const std::vector<Backup>& list) {
    Json j = Json::array();
    for (const auto& b : list) j.push_back(to_json(b));
    return j;
}

Json to_json(const std::vector<CheckRun>& list) {
    Json j = Json::array();
    for (const auto& r : list) j.push_back(to_json(r));
    return j;
}

std::string dump_compact(const Json& value) {
    // An indent of -1 puts everything on one line, and `false` leaves non-ASCII letters unescaped.
    // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the library's default handler
    // would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The JSON library accepts a repeated key silently, so the callback tracks the keys itself and
// refuses the text. No exception of the parser leaves this function: both kinds are turned into an
// error text.
std::expected<Json, std::string> parse_json_strict(std::string_view text) {
    // One set of seen keys per open object; the callback sees keys before their values.
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                // insert copies the key, so it can still be moved into the exception. Throwing is
                // needed to stop: returning false would just discard the value and let the parse
                // go on.
                if (!open_objects.back().insert(key).second) throw DuplicateKey{std::move(key)};
                break;
            }
            default:
                break;
        }
        // True keeps the value in the result; this callback filters nothing out.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate field `" + quote_input(d.key) + "`");
    } catch (const Json::exception& e) {
        // The parser's message repeats the token it stopped at, which may be the whole input.
        return std::unexpected("invalid JSON: " + quote_input(e.what(), 200));
    }
}

// Accepts two forms: an object, or an array of exactly name, path and schedule, as in ["Photos",
// "/srv/photos", "daily"]. The optional fields can be given in the object form alone. Keys it does
// not know are ignored, whereas backup_changes_from_json refuses them, and blank names or paths
// are not refused here.
std::expected<NewBackup, std::string> new_backup_from_json(const Json& value) {
    const Json* name = nullptr;
    const Json* path = nullptr;
    const Json* schedule = nullptr;
    if (value.is_object()) {
        // Tells absent from null: a missing `name` is "missing field", while "name": null is found
        // here and later refused as a wrong type.
        auto field = [&](const char* key) -> const Json* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        name = field("name");
        path = field("path");
        schedule = field("schedule");
        if (!name) return std::unexpected("missing field `name`");
        if (!path) return std::unexpected("missing field `path`");
        if (!schedule) return std::unexpected("missing field `schedule`");
    } else if (value.is_array()) {
        if (value.size() != 3)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected an array of name, path and schedule");
        // Both forms end in the same three pointers into `value`, so the type checks below are
        // written once and produce the same messages.
        name = &value[0];
        path = &value[1];
        schedule = &value[2];
    } else {
        return std::unexpected("invalid type: " + std::string(json_type_name(value)) +
                               ", expected an object with `name`, `path` and `schedule`");
    }

    auto n = string_field(*name, "name");
    if (!n) return std::unexpected(n.error());
    auto p = string_field(*path, "path");
    if (!p) return std::unexpected(p.error());
    auto s = schedule_field(*schedule);
    if (!s) return std::unexpected(s.error());
    NewBackup out{std::move(*n), std::move(*p), *s};
    if (value.is_object())
        if (auto it = value.find("exclude"); it != value.end()) {
            auto patterns = exclude_field(*it);
            if (!patterns) return std::unexpected(patterns.error());
            out.exclude = std::move(*patterns);
        }
    if (value.is_object())
        if (auto it = value.find("ping_url"); it != value.end()) {
            auto url = string_field(*it, "ping_url");
            if (!url) return std::unexpected(url.error());
            out.ping_url = std::move(*url);
        }
    if (value.is_object())
        if (auto it = value.find("append_only"); it != value.end()) {
            auto only_added = bool_field(*it, "append_only");
            if (!only_added) return std::unexpected(only_added.error());
            out.append_only = *only_added;
        }
    return out;
}

// Sets the fields named in the object and leaves the others of `out` untouched, so {} is a valid
// change of nothing. The first bad field refuses the whole change, and no partial result is
// returned.
std::expected<BackupChanges, std::string> backup_changes_from_json(const Json& value) {
    if (!value.is_object())
        return std::unexpected("invalid type: " + std::string(json_type_name(value)) +
                               ", expected an object of the fields to change");
    BackupChanges out;
    for (const auto& [key, v] : value.items()) {
        if (key == "name" || key == "path") {
            auto text = string_field(v, key);
            if (!text) return std::unexpected(text.error());
            // Trimming is for the test alone: " Photos " passes and is stored with its spaces.
            if (trim_blanks(*text).empty())
                return std::unexpected("`" + key + "` must not be blank");
            if (text->find('\0') != text->npos)
                return std::unexpected("`" + key + "` contains a NUL character");
            (key == "name" ? out.name : out.path) = std::move(*text);
        } else if (key == "schedule") {
            auto s = schedule_field(v);
            if (!s) return std::unexpected(s.error());
            out.schedule = *s;
        } else if (key == "exclude") {
            auto patterns = exclude_field(v);
            if (!patterns) return std::unexpected(patterns.error());
            // An empty array, or one of blank patterns, still assigns a list, an empty one;
            // leaving the key out assigns nothing.
            out.exclude = std::move(*patterns);
        } else if (key == "ping_url") {
            auto url = string_field(v, key);
            if (!url) return std::unexpected(url.error());
            out.ping_url = std::move(*url);
        } else if (key == "append_only") {
            auto only_added = bool_field(v, key);
            if (!only_added) return std::unexpected(only_added.error());
            out.append_only = *only_added;
        } else {
            // Refusing the key reports a misspelt field; ignoring it would look like a change that
            // worked.
            return std::unexpected("unknown field `" + quote_input(key) +
                                   "`, expected `name`, `path`, `schedule`, `exclude`, "
                                   "`ping_url` or `append_only`");
        }
    }
    return out;
}

}  // namespace talmira
