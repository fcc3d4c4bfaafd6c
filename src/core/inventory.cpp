#include "core/inventory.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/hex.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/walk.h"

namespace talmira {
namespace {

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

}  // namespace

std::optional<RelPath> make_rel_path(const std::filesystem::path& folder,
                                     const std::filesystem::path& full_path) {
    // A trailing separator shows up as an empty last element; it names nothing.
    auto at = full_path.begin();
    for (const auto& element : folder) {
        if (element.empty()) continue;
        if (at == full_path.end() || *at != element) return std::nullopt;
        ++at;
    }
    std::string rel;
    bool plain = true;
    std::vector<std::uint8_t> native_bytes;
    std::filesystem::path relative;
    for (; at != full_path.end(); ++at) {
        if (at->empty()) continue;
        relative /= *at;
        const auto native = std::basic_string_view(at->native());
        if (!rel.empty()) {
            rel += '/';
            native_bytes.push_back('/');
        }
        auto [text, unchanged] = name_to_utf8(native);
        rel += text;
        plain = plain && unchanged;
        append_native_bytes(native_bytes, native);
    }
    if (rel.empty()) return std::nullopt;
    std::ranges::replace(rel, '\\', '/');
    if (plain) return RelPath{std::move(rel), std::nullopt, std::move(relative)};
    return RelPath{rel + "//" + to_hex(native_bytes), rel, std::move(relative)};
}

Inventory take_inventory(std::string_view folder_path, std::span<const platform::FileId> excluded,
                         const InventoryProgress& on_found, const std::function<bool()>& stop) {
    const std::filesystem::path folder = path_from_utf8(folder_path);
    Inventory inventory;
    std::uint64_t bytes = 0;
    platform::walk_files(
        folder,
        [&](platform::WalkedFile&& file) {
            if (file.id && std::ranges::find(excluded, *file.id) != excluded.end()) return;
            auto rel = make_rel_path(folder, file.full_path);
            if (!rel) return;
            inventory.files.push_back(FileEntry{
                .rel_path = std::move(rel->key),
                .relative = rel->native.native(),
                .id = file.id,
                .mtime = format_rfc3339(Instant{file.mtime.seconds, file.mtime.nanos}),
                .size = file.size,
                .legacy_rel_path = std::move(rel->legacy),
            });
            bytes += inventory.files.back().size;
            if (on_found) on_found(inventory.files.size(), bytes);
        },
        [&](const std::filesystem::path& dir) {
            if (auto rel = make_rel_path(folder, dir)) inventory.unlisted_dirs.push_back(rel->key);
        },
        stop);
    return inventory;
}

std::optional<std::string> newest_mtime(const std::vector<FileEntry>& inventory,
                                        std::optional<std::string_view> not_after) {
    const std::string* newest = nullptr;
    for (const auto& entry : inventory) {
        if (not_after && entry.mtime > *not_after) continue;
        if (!newest || entry.mtime > *newest) newest = &entry.mtime;
    }
    if (!newest) return std::nullopt;
    return *newest;
}

}  // namespace talmira
