#include "core/inventory.h"

#include <algorithm>
#include <type_traits>

#include "core/time.h"
#include "core/utf8.h"
#include "platform/walk.h"

namespace talmira {
namespace {

// A path element as UTF-8: POSIX names are bytes, Windows names UTF-16 units.
template <class Char>
std::string name_to_utf8(std::basic_string_view<Char> native) {
    if constexpr (std::is_same_v<Char, char>) {
        return utf8_lossy(native);
    } else {
        static_assert(sizeof(Char) == sizeof(char16_t), "native names are UTF-16 here");
        return utf16_to_utf8_lossy(std::u16string(native.begin(), native.end()));
    }
}

}  // namespace

std::optional<std::string> make_rel_path(const std::filesystem::path& folder,
                                         const std::filesystem::path& full_path) {
    // A trailing separator shows up as an empty last element; it names nothing.
    auto at = full_path.begin();
    for (const auto& element : folder) {
        if (element.empty()) continue;
        if (at == full_path.end() || *at != element) return std::nullopt;
        ++at;
    }
    std::string rel;
    for (; at != full_path.end(); ++at) {
        if (at->empty()) continue;
        if (!rel.empty()) rel += '/';
        rel += name_to_utf8(std::basic_string_view(at->native()));
    }
    if (rel.empty()) return std::nullopt;
    std::ranges::replace(rel, '\\', '/');
    return rel;
}

std::vector<FileEntry> take_inventory(std::string_view folder_path,
                                      std::span<const platform::FileId> excluded) {
    const std::filesystem::path folder = path_from_utf8(folder_path);
    std::vector<FileEntry> inventory;
    platform::walk_files(folder, [&](platform::WalkedFile&& file) {
        if (file.id && std::ranges::find(excluded, *file.id) != excluded.end()) return;
        auto rel = make_rel_path(folder, file.full_path);
        if (!rel) return;
        inventory.push_back(FileEntry{
            .rel_path = std::move(*rel),
            .full_path = std::move(file.full_path),
            .mtime = format_rfc3339(Instant{file.mtime.seconds, file.mtime.nanos}),
            .size = file.size,
        });
    });
    return inventory;
}

std::optional<std::string> newest_mtime(const std::vector<FileEntry>& inventory) {
    const auto newest = std::ranges::max_element(
        inventory, {}, [](const FileEntry& entry) -> const std::string& { return entry.mtime; });
    if (newest == inventory.end()) return std::nullopt;
    return newest->mtime;
}

}  // namespace talmira
