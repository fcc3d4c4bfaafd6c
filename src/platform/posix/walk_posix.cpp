// The POSIX walk works on directory descriptors (openat/fstatat), never on path strings, so
// depth is not limited by PATH_MAX and a directory swapped for a link after it was listed is
// not followed (O_NOFOLLOW on every subdirectory).
//
// Descriptors stay few at any depth: a directory's names are read into memory as soon as it
// is opened, and its descriptor is closed while the walk is below it; on the way back the
// parent is reopened through ".." and recognised by device and inode. The root's descriptor
// stays open throughout, as the fallback way back. The stack of pending directories is a
// vector, so a deep tree costs heap memory, not call stack.
//
// A directory's file system is asked for its type only where its device differs from its
// parent's (a mount point) and at the root: one fstatfs per mount, not per directory.
//
// With listers (walk_ahead.h), each folder is opened from the root's descriptor by its path
// below the root in one call that follows no link in any of its names (Linux's openat2 with
// RESOLVE_NO_SYMLINKS), or, where that call is not to be had or the path is too long for it,
// one name at a time with O_NOFOLLOW; then it must be the folder its parent's listing showed
// (device and inode), or it is taken for one that vanished. No descriptor is held but the
// root's and one per folder being listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/pseudo_file_system.h"
#include "platform/posix/unique_fd.h"
#include "platform/walk.h"
#include "platform/walk_ahead.h"

namespace talmira::platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kSubdirFlags = kDirFlags | O_NOFOLLOW;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

struct Identity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Every name in the directory but "." and "..", in listing order; none when the listing
// cannot be read to its end (the directory then contributes nothing).
std::optional<std::vector<std::string>> read_names(int dir_fd) {
    // fdopendir takes over the descriptor it is given; the caller keeps its own for *at calls.
    UniqueFd copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
    if (!dir) return std::nullopt;
    copy.release();  // closedir closes it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::nullopt;
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

struct Frame {
    UniqueFd fd;  // open while the walk is in this directory itself (the root: always)
    Identity identity;
    std::string name;  // the name in the parent; empty for the root
    std::filesystem::path full_path;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// The directory opened as `fd`, read; none when it lies on a pseudo file system (it is not
// listed); on failure the errno that says why. `parent_device` is none for the root.
std::expected<std::optional<Frame>, int> enter(UniqueFd fd, std::string name,
                                               std::filesystem::path full_path,
                                               std::optional<dev_t> parent_device) {
    if (!fd) return std::unexpected(errno);
    const auto identity = identity_of(fd.get());
    if (!identity) return std::unexpected(errno);
    if (identity->device != parent_device && is_pseudo_file_system(fd.get(), identity->device))
        return std::nullopt;
    auto names = read_names(fd.get());
    if (!names) return std::unexpected(errno);
    return Frame{std::move(fd), *identity, std::move(name), std::move(full_path),
                 std::move(*names)};
}

// Vanished (ENOENT) or no longer a directory (ENOTDIR, or ELOOP: swapped for a link) is not
// a folder that is there and could not be read.
bool is_unlisted(int error) {
    return error != ENOENT && error != ENOTDIR && error != ELOOP;
}

UniqueFd open_known_subdir(int parent_fd, const std::string& name, Identity expected) {
    UniqueFd fd(::openat(parent_fd, name.c_str(), kSubdirFlags));
    if (fd && identity_of(fd.get()) != expected) fd.reset();
    return fd;
}

// Gives the directory on top of the stack its descriptor back once a child of it is done.
// `child` is the finished child's descriptor, or empty.
void reopen_top(std::vector<Frame>& stack, const UniqueFd& child) {
    Frame& top = stack.back();
    if (top.fd) return;
    if (child) {
        UniqueFd up(::openat(child.get(), "..", kDirFlags));
        if (up && identity_of(up.get()) == top.identity) {
            top.fd = std::move(up);
            return;
        }
    }
    // The child was moved or removed meanwhile, so its ".." is not the way back: find the
    // directory again from the root by its names, each checked by identity.
    UniqueFd fd;
    int at = stack.front().fd.get();
    for (std::size_t i = 1; i < stack.size() && at >= 0; ++i) {
        fd = open_known_subdir(at, stack[i].name, stack[i].identity);
        at = fd.get();
    }
    if (fd) {
        top.fd = std::move(fd);
    } else {
        top.next = top.names.size();  // gone from where it was: the rest of it is skipped
    }
}

void walk_in_order(const std::filesystem::path& root,
                   const std::function<void(WalkedFile&&)>& on_file,
                   const UnlistedDirSink& on_unlisted_dir, const WalkStop& stop,
                   const EnterDir& enter_dir) {
    std::vector<Frame> stack;
    // The root is opened following links: a folder given as a link is entered.
    auto first = enter(UniqueFd(::open(root.c_str(), kDirFlags)), {}, root, std::nullopt);
    if (!first || !*first) return;
    stack.push_back(std::move(**first));
    std::uint64_t visit = 0;

    while (!stack.empty() && !(stop && stop())) {
        Frame& top = stack.back();
        if (top.next == top.names.size()) {
            const UniqueFd done = std::move(top.fd);
            stack.pop_back();
            ++visit;
            if (!stack.empty()) reopen_top(stack, done);
            continue;
        }
        const std::string& name = top.names[top.next++];
        struct stat st {};
        if (::fstatat(top.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            on_file(WalkedFile{
                .directory = top.full_path,
                .name = name,
                .directory_visit = visit,
                .size = static_cast<std::uint64_t>(st.st_size),
                .mtime = {static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int32_t>(st.st_mtim.tv_nsec)},
                .id = FileId{static_cast<std::uint64_t>(st.st_dev),
                             static_cast<std::uint64_t>(st.st_ino)},
            });
            continue;
        }
        // Symbolic links, FIFOs, sockets and devices are neither entered nor taken.
        if (!S_ISDIR(st.st_mode)) continue;
        auto path = top.full_path / name;
        if (enter_dir && !enter_dir(path)) continue;
        auto child = enter(UniqueFd(::openat(top.fd.get(), name.c_str(), kSubdirFlags)), name, path,
                           top.identity.device);
        if (!child) {
            if (on_unlisted_dir && is_unlisted(child.error())) on_unlisted_dir(path);
            continue;
        }
        if (!*child) continue;
        if (stack.size() > 1) top.fd.reset();
        stack.push_back(std::move(**child));  // `top` and `name` are not used past this point
        ++visit;
    }
}

// Opens the folder `relative` below `root_fd` (names joined with "/") without following a
// link in any of its names; none with errno set when it cannot be.
UniqueFd open_below(int root_fd, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
    if (relative.size() < PATH_MAX) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(kSubdirFlags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
            if (fd >= 0) return UniqueFd(static_cast<int>(fd));
            // A rename anywhere on the system meanwhile: tried again, then one name at a time.
            if (errno != EAGAIN) break;
        }
        // Not refused for this path, only not to be had here (an older kernel, a filter on
        // system calls): one name at a time does the same.
        if (errno != ENOSYS && errno != EPERM && errno != EAGAIN && errno != E2BIG)
            return UniqueFd();
    }
#endif
    UniqueFd fd;
    int at = root_fd;
    for (std::size_t begin = 0; begin <= relative.size();) {
        const auto end = std::min(relative.find('/', begin), relative.size());
        fd = UniqueFd(::openat(at, relative.substr(begin, end - begin).c_str(), kSubdirFlags));
        if (!fd) return fd;
        at = fd.get();
        begin = end + 1;
    }
    return fd;
}

// How the walk with listers reaches and lists one folder (walk_ahead.h).
class PosixLister {
  public:
    struct Place {
        std::string relative;  // the names below the root, joined with "/"; empty: the root
        Identity identity{};   // what the parent's listing showed there (not for the root)
        dev_t parent_device{};
    };
    struct Opened {
        UniqueFd fd;
        std::vector<std::string> names;
    };
    using Error = int;

    explicit PosixLister(const std::filesystem::path& root) : root_(root) {}

    Place root_place(const std::filesystem::path&) const { return {}; }
    Place child_place(const Place& parent, const AheadEntry& entry) const {
        return {parent.relative.empty() ? entry.name : parent.relative + "/" + entry.name,
                Identity{static_cast<dev_t>(entry.id.volume), static_cast<ino_t>(entry.id.index)},
                parent.relative.empty() ? root_identity_.device : parent.identity.device};
    }

    std::expected<std::optional<Opened>, int> open(const Place& place) {
        const bool is_root = place.relative.empty();
        // The root is opened following links: a folder given as a link is entered.
        UniqueFd fd = is_root ? UniqueFd(::open(root_.c_str(), kDirFlags))
                              : open_below(root_fd_.get(), place.relative);
        if (!fd) return std::unexpected(errno);
        const auto identity = identity_of(fd.get());
        if (!identity) return std::unexpected(errno);
        // Swapped for another folder since its parent was listed: not the folder that was
        // there, which is gone from where it was.
        if (!is_root && *identity != place.identity) return std::unexpected(ENOENT);
        if ((is_root || identity->device != place.parent_device) &&
            is_pseudo_file_system(fd.get(), identity->device))
            return std::nullopt;
        auto names = read_names(fd.get());
        if (!names) return std::unexpected(errno);
        if (is_root) {
            root_identity_ = *identity;
            root_fd_ = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            if (!root_fd_) return std::unexpected(errno);
        }
        return Opened{std::move(fd), std::move(*names)};
    }
    static std::size_t count(const Opened& opened) { return opened.names.size(); }
    static bool describe(Opened& opened, std::size_t i, AheadEntry& out) {
        struct stat st {};
        if (::fstatat(opened.fd.get(), opened.names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        // Symbolic links, FIFOs, sockets and devices are neither entered nor taken.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
        out.name = std::move(opened.names[i]);
        out.directory = S_ISDIR(st.st_mode);
        out.size = static_cast<std::uint64_t>(st.st_size);
        out.mtime = {static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
        out.id =
            FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }
    static bool is_unlisted(int error) { return platform::is_unlisted(error); }

  private:
    const std::filesystem::path root_;
    // Set when the root is opened, before any other folder is.
    UniqueFd root_fd_;
    Identity root_identity_{};
};

}  // namespace

void walk_files(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& on_file,
                const UnlistedDirSink& on_unlisted_dir, const WalkStop& stop,
                const EnterDir& enter_dir, std::size_t listers) {
    if (listers <= 1) return walk_in_order(root, on_file, on_unlisted_dir, stop, enter_dir);
    PosixLister lister(root);
    WalkAhead<PosixLister>(lister, listers).run(root, on_file, on_unlisted_dir, stop, enter_dir);
}

}  // namespace talmira::platform
