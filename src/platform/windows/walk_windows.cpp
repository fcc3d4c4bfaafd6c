// The Windows walk: FindFirstFileExW per directory, each listing read to its end and closed
// before the walk descends, so no handle is held below a directory and depth costs only the
// heap of the explicit stack. Size and last-write time come from the find data; no file is
// opened. The find data has no file index, so no identity is reported (none is needed here:
// closing a handle on Windows drops no lock that another handle holds).
//
// Known limit: a directory replaced by a junction between its listing and its own listing
// would be followed, because FindFirstFileExW resolves reparse points in the path it is given.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find_entry.h"
#include "platform/walk.h"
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
};

// Every entry but "." and "..", in listing order; on failure the error code (the directory
// then contributes nothing).
std::expected<std::vector<Entry>, DWORD> list_directory(const std::filesystem::path& dir) {
    WIN32_FIND_DATAW data{};
    // Basic info skips the 8.3 short names; a large fetch asks for bigger batches, which
    // matters on network shares.
    const HANDLE raw =
        ::FindFirstFileExW(win32_path(dir / L"*").c_str(), FindExInfoBasic, &data,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
    const UniqueFind find(raw);
    std::vector<Entry> entries;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        entries.push_back(Entry{
            .name = std::wstring(name),
            // dwReserved0 holds the reparse tag when the reparse-point attribute is set.
            .kind = classify_find_entry(data.dwFileAttributes, data.dwReserved0),
            .size = join_dwords(data.nFileSizeHigh, data.nFileSizeLow),
            .write_ticks = join_dwords(data.ftLastWriteTime.dwHighDateTime,
                                       data.ftLastWriteTime.dwLowDateTime),
        });
    } while (::FindNextFileW(raw, &data));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES)
        return std::unexpected(error);
    return entries;
}

// A folder that vanished, or stopped being one, during the walk is not one that could not be
// read.
bool is_unlisted(DWORD error) {
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_DIRECTORY;
}

struct Frame {
    std::filesystem::path full_path;
    std::vector<Entry> entries;
    std::size_t next = 0;
};

}  // namespace

void walk_files(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& on_file,
                const UnlistedDirSink& on_unlisted_dir) {
    std::vector<Frame> stack;
    // Listing "root\*" resolves a root that is itself a link or junction: it is entered.
    auto first = list_directory(root);
    if (!first) return;
    stack.push_back(Frame{root, std::move(*first)});

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = top.entries[top.next++];
        switch (entry.kind) {
            case FindEntryKind::link:
                break;
            case FindEntryKind::file:
                on_file(WalkedFile{
                    .full_path = top.full_path / entry.name,
                    .size = entry.size,
                    .mtime = from_filetime_ticks(entry.write_ticks),
                    .id = std::nullopt,
                });
                break;
            case FindEntryKind::directory: {
                auto path = top.full_path / entry.name;
                auto entries = list_directory(path);
                if (!entries) {
                    if (on_unlisted_dir && is_unlisted(entries.error())) on_unlisted_dir(path);
                    break;
                }
                // `top` and `entry` are not used past this point.
                stack.push_back(Frame{std::move(path), std::move(*entries)});
                break;
            }
        }
    }
}

}  // namespace talmira::platform
