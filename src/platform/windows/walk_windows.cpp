// The Windows walk: each directory opened and its listing read from the handle
// (FileIdBothDirectoryInfo) to its end and closed before the walk descends, so no handle is
// held below a directory and depth costs only the heap of the explicit stack. Size,
// last-write time and the file id come from the listing; no file is opened.
//
// With listers (walk_ahead.h), each folder is listed the same way by its full path, on
// whichever thread takes it.
//
// Known limit: a directory replaced by a junction between its listing and its own listing
// would be followed, because opening a path resolves the reparse points in it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find_entry.h"
#include "platform/walk.h"
#include "platform/walk_ahead.h"
#include "platform/windows/win32.h"

namespace talmira::platform {
namespace {

static_assert(FILE_ATTRIBUTE_DIRECTORY == kAttributeDirectory);
static_assert(FILE_ATTRIBUTE_REPARSE_POINT == kAttributeReparsePoint);
static_assert(IsReparseTagNameSurrogate(kReparseTagNameSurrogate));
static_assert(IsReparseTagNameSurrogate(IO_REPARSE_TAG_MOUNT_POINT));
static_assert(IsReparseTagNameSurrogate(IO_REPARSE_TAG_SYMLINK));

struct Entry {
    std::wstring name;
    FindEntryKind kind;
    std::uint64_t size;
    std::uint64_t write_ticks;
    std::uint64_t index;
};

// Every entry but "." and "..", in listing order, and the folder's volume; on failure the
// error code (the directory then contributes nothing). The listing is read from the folder's
// handle, whose entries carry the file ids that find data lacks: the check needs them to
// keep the app's own database files out of a backup that holds them.
struct Listing {
    std::uint64_t volume = 0;
    std::vector<Entry> entries;
};

std::expected<Listing, DWORD> list_directory(const std::filesystem::path& dir) {
    const HANDLE raw = ::CreateFileW(win32_path(dir).c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
    const UniqueHandle handle(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(raw, &info)) return std::unexpected(::GetLastError());
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(static_cast<DWORD>(ERROR_DIRECTORY));

    Listing listing{.volume = info.dwVolumeSerialNumber, .entries = {}};
    // 64 KiB a call, aligned for the records' 64-bit fields.
    std::vector<std::uint64_t> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(raw, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * 8))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) break;
            return std::unexpected(error);
        }
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") {
                listing.entries.push_back(Entry{
                    .name = std::wstring(name),
                    // EaSize holds the reparse tag when the reparse-point attribute is set.
                    .kind = classify_find_entry(record->FileAttributes, record->EaSize),
                    .size = static_cast<std::uint64_t>(record->EndOfFile.QuadPart),
                    .write_ticks = static_cast<std::uint64_t>(record->LastWriteTime.QuadPart),
                    .index = static_cast<std::uint64_t>(record->FileId.QuadPart),
                });
            }
            if (record->NextEntryOffset == 0) break;
            bytes += record->NextEntryOffset;
        }
    }
    return listing;
}

// A folder that vanished, or stopped being one, during the walk is not one that could not be
// read.
bool is_unlisted(DWORD error) {
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_DIRECTORY;
}

struct Frame {
    std::filesystem::path full_path;
    Listing listing;
    std::size_t next = 0;
};

void walk_in_order(const std::filesystem::path& root,
                   const std::function<void(WalkedFile&&)>& on_file,
                   const UnlistedDirSink& on_unlisted_dir, const WalkStop& stop,
                   const EnterDir& enter_dir) {
    std::vector<Frame> stack;
    // Listing "root\*" resolves a root that is itself a link or junction: it is entered.
    auto first = list_directory(root);
    if (!first) return;
    stack.push_back(Frame{root, std::move(*first)});
    std::uint64_t visit = 0;

    while (!stack.empty() && !(stop && stop())) {
        Frame& top = stack.back();
        if (top.next == top.listing.entries.size()) {
            stack.pop_back();
            ++visit;
            continue;
        }
        const Entry& entry = top.listing.entries[top.next++];
        switch (entry.kind) {
            case FindEntryKind::link:
                break;
            case FindEntryKind::file:
                on_file(WalkedFile{
                    .directory = top.full_path,
                    .name = entry.name,
                    .directory_visit = visit,
                    .size = entry.size,
                    .mtime = from_filetime_ticks(entry.write_ticks),
                    .id = FileId{top.listing.volume, entry.index},
                });
                break;
            case FindEntryKind::directory: {
                auto path = top.full_path / entry.name;
                if (enter_dir && !enter_dir(path)) break;
                auto entries = list_directory(path);
                if (!entries) {
                    if (on_unlisted_dir && is_unlisted(entries.error())) on_unlisted_dir(path);
                    break;
                }
                // `top` and `entry` are not used past this point.
                stack.push_back(Frame{std::move(path), std::move(*entries)});
                ++visit;
                break;
            }
        }
    }
}

// How the walk with listers reaches and lists one folder (walk_ahead.h).
struct WindowsLister {
    struct Place {
        std::filesystem::path path;
    };
    using Opened = Listing;
    using Error = DWORD;

    static Place root_place(const std::filesystem::path& root) { return {root}; }
    static Place child_place(const Place& parent, const AheadEntry& entry) {
        return {parent.path / entry.name};
    }
    static std::expected<std::optional<Listing>, DWORD> open(const Place& place) {
        auto listing = list_directory(place.path);
        if (!listing) return std::unexpected(listing.error());
        return std::move(*listing);
    }
    static std::size_t count(const Listing& listing) { return listing.entries.size(); }
    static bool describe(Listing& listing, std::size_t i, AheadEntry& out) {
        Entry& entry = listing.entries[i];
        if (entry.kind == FindEntryKind::link) return false;
        out.name = std::move(entry.name);
        out.directory = entry.kind == FindEntryKind::directory;
        out.size = entry.size;
        out.mtime = from_filetime_ticks(entry.write_ticks);
        out.id = FileId{listing.volume, entry.index};
        return true;
    }
    static bool is_unlisted(DWORD error) { return platform::is_unlisted(error); }
};

}  // namespace

void walk_files(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& on_file,
                const UnlistedDirSink& on_unlisted_dir, const WalkStop& stop,
                const EnterDir& enter_dir, std::size_t listers) {
    if (listers <= 1) return walk_in_order(root, on_file, on_unlisted_dir, stop, enter_dir);
    WindowsLister lister;
    WalkAhead<WindowsLister>(lister, listers).run(root, on_file, on_unlisted_dir, stop, enter_dir);
}

}  // namespace talmira::platform
