#include "core/inventory.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/hex.h"
#include "base/time.h"
#include "base/utf8.h"
#include "core/backup_folder.h"
#include "platform/restore_file.h"
#include "platform/walk.h"

namespace talmira {
namespace {

using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// A path element as UTF-8 and whether it came through unchanged: POSIX names are bytes,
// Windows names UTF-16 units.
template <class Char>
std::pair<std::string, bool> name_to_utf8(std::basic_string_view<Char> native) {
    if constexpr (std::is_same_v<Char, char>) {
        const bool plain = is_valid_utf8(native) && native.find('\\') == native.npos;
        return {utf8_lossy(native), plain};
    } else {
        static_assert(sizeof(Char) == sizeof(char16_t), "native names are UTF-16 here");
        const std::u16string units(native.begin(), native.end());
        return {utf16_to_utf8_lossy(units), !has_lone_surrogate(units)};
    }
}

// The native units of a name as bytes, high byte first, for the escaped part of a key.
template <class Char>
void append_native_bytes(std::vector<std::uint8_t>& out, std::basic_string_view<Char> native) {
    for (const Char c : native) {
        const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
        if constexpr (sizeof(Char) > 1) out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
}

// A key in the making, one name at a time: the names as UTF-8 joined with "/" (changed
// where they had to be), whether none had to be, and the names as the system has them.
struct KeyParts {
    std::string text;
    bool plain = true;
    std::filesystem::path::string_type native;

    void add(NativeView name) {
        if (!native.empty()) {
            text += '/';
            native += std::filesystem::path::preferred_separator;
        }
        auto [utf8, unchanged] = name_to_utf8(name);
        std::ranges::replace(utf8, '\\', '/');
        text += utf8;
        plain = plain && unchanged;
        native += name;
    }

    // The escaped key: the lossy text, "//", and the hex of the native units, names joined
    // with a single "/" byte. Native names hold no native separator, so splitting is exact.
    std::string escaped() const {
        std::vector<std::uint8_t> bytes;
        std::size_t at = 0;
        for (;;) {
            const auto end = native.find(std::filesystem::path::preferred_separator, at);
            append_native_bytes(bytes, NativeView(native).substr(at, end - at));
            if (end == native.npos) break;
            bytes.push_back('/');
            at = end + 1;
        }
        return text + "//" + to_hex(bytes);
    }
};

// The names of `full_path` below `folder`, or none when it is not there. The folder's
// components are taken off the front, so separators doubled, trailing or written "/"
// instead of "\\" make no difference; a trailing separator shows up as an empty last element.
std::optional<KeyParts> parts_below(const std::filesystem::path& folder,
                                    const std::filesystem::path& full_path) {
    auto at = full_path.begin();
    for (const auto& element : folder) {
        if (element.empty()) continue;
        if (at == full_path.end() || *at != element) return std::nullopt;
        ++at;
    }
    KeyParts parts;
    for (; at != full_path.end(); ++at)
        if (!at->empty()) parts.add(NativeView(at->native()));
    return parts;
}

std::string_view native_bytes_of(const std::filesystem::path::string_type& native) {
    return {reinterpret_cast<const char*>(native.data()),
            native.size() * sizeof(std::filesystem::path::value_type)};
}

}  // namespace

std::optional<RelPath> make_rel_path(const std::filesystem::path& folder,
                                     const std::filesystem::path& full_path) {
    auto parts = parts_below(folder, full_path);
    if (!parts || parts->native.empty()) return std::nullopt;
    if (parts->plain)
        return RelPath{std::move(parts->text), std::nullopt, std::move(parts->native)};
    return RelPath{parts->escaped(), parts->text, std::move(parts->native)};
}

std::filesystem::path FileEntry::native_relative() const {
    if (!escaped) return path_from_utf8(rel_path).make_preferred();
    const std::string_view bytes = escaped->native_units;
    std::filesystem::path::string_type units(
        bytes.size() / sizeof(std::filesystem::path::value_type), {});
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return units;
}

Inventory take_inventory(std::string_view folder_path, std::span<const platform::FileId> excluded,
                         const InventoryProgress& on_found, const std::function<bool()>& stop,
                         const ExcludeRules& leave_out, const WalkOptions& options) {
    const std::filesystem::path folder = path_from_utf8(folder_path);
    Inventory inventory;
    // A little room for files added since: a list that grows is copied whole.
    if (options.expected_files > 0)
        inventory.files.reserve(options.expected_files + options.expected_files / 32 + 64);
    std::uint64_t bytes = 0;
    // The parts of the folder the walk is in, worked out once per stay in it.
    std::optional<std::uint64_t> visit;
    std::optional<KeyParts> dir;
    // A folder the patterns leave out is not entered, so its files are never listed.
    // Patterns are written in text, so a name's lossy text is what they are matched to.
    const std::filesystem::path damaged_folder = folder / std::string(kDamagedFolder);
    const platform::EnterDir enter_dir = [&](const std::filesystem::path& dir_path) {
        if (dir_path == damaged_folder) return false;
        if (leave_out.empty()) return true;
        const auto parts = parts_below(folder, dir_path);
        if (!parts || !leave_out.excludes_folder(parts->text)) return true;
        ++inventory.left_out;
        return false;
    };
    platform::walk_files(
        folder,
        [&](platform::WalkedFile&& file) {
            if (file.id && std::ranges::find(excluded, *file.id) != excluded.end()) return;
            if (!file.name.empty() && file.name.front() == '.' &&
                platform::is_replacement_name(file.name)) {
                inventory.leftover_replacements.push_back(file.full_path());
                return;
            }
            if (visit != file.directory_visit) {
                visit = file.directory_visit;
                dir = parts_below(folder, file.directory);
            }
            if (!dir) return;
            FileEntry entry{.identity = file.id.value_or(platform::FileId{}),
                            .mtime = Instant{file.mtime.seconds, file.mtime.nanos},
                            .size = file.size};
            auto [name, unchanged] = name_to_utf8(file.name);
            if (dir->plain && unchanged) {
                // The common case: the key is the folder's key and the name, both as they are.
                if (!leave_out.empty() &&
                    leave_out.excludes_file_name(dir->native.empty() ? name
                                                                     : dir->text + "/" + name)) {
                    ++inventory.left_out;
                    return;
                }
                entry.rel_path = dir->native.empty() ? inventory.texts.keep(name)
                                                     : inventory.texts.keep({dir->text, "/", name});
            } else {
                KeyParts parts = *dir;
                parts.add(file.name);
                if (leave_out.excludes_file_name(parts.text)) {
                    ++inventory.left_out;
                    return;
                }
                if (parts.plain) {
                    entry.rel_path = inventory.texts.keep(parts.text);
                } else {
                    entry.rel_path = inventory.texts.keep(parts.escaped());
                    entry.escaped = &inventory.escaped_names.emplace_back(
                        inventory.texts.keep(parts.text),
                        inventory.texts.keep(native_bytes_of(parts.native)));
                }
            }
            inventory.files.push_back(entry);
            bytes += entry.size;
            if (on_found) on_found(inventory.files.size(), bytes);
        },
        [&](const std::filesystem::path& dir_path) {
            if (auto rel = make_rel_path(folder, dir_path))
                inventory.unlisted_dirs.push_back(std::move(rel->key));
        },
        stop, enter_dir, options.listers);
    return inventory;
}

std::optional<std::string> newest_mtime(const std::vector<FileEntry>& inventory,
                                        std::optional<Instant> not_after) {
    const Instant* newest = nullptr;
    for (const auto& entry : inventory) {
        if (not_after && entry.mtime > *not_after) continue;
        if (!newest || entry.mtime > *newest) newest = &entry.mtime;
    }
    if (!newest) return std::nullopt;
    return format_rfc3339(*newest);
}

}  // namespace talmira
