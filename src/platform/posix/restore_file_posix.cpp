/*
 * Writes new content to a temporary file beside the target and renames it over the target; a
 * separate function keeps the old file under another name. The order is create_beside, write as
 * often as needed, finish, then put_in_place. After finish has closed the descriptor, a further
 * write or finish returns EBADF. Native owns the descriptor and the temporary name, and its placed
 * flag decides whether destruction unlinks that name.
 */
#include "platform/restore_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/random.h"

namespace talmira::platform {
namespace {

// Error numbers outside the three groups keep the kind WriteError starts with, other.
WriteError write_error(int error) {
    WriteError e{errno_text(error)};
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            e.kind = WriteFailure::no_access;
            break;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            e.kind = WriteFailure::no_space;
            break;
        case ETXTBSY:
        case EBUSY:
            e.kind = WriteFailure::in_use;
            break;
        default:
            break;
    }
    return e;
}

std::unexpected<WriteError> failed(int error) {
    return std::unexpected(write_error(error));
}

// Makes a rename or a new name in `folder` last across a power cut.
void flush_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which open would refuse, so "." stands in for it.
    // A failed flush is not reported: the new name already exists by then.
    const UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
}

std::expected<void, WriteError> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        // write may take fewer bytes than asked: of 100 bytes with 60 written, the loop goes on
        // with the last 40.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, WriteError> set_times(int fd, FileTime mtime) {
    // The first entry is the access time, which UTIME_OMIT leaves unchanged.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime.seconds, mtime.nanos}};
    if (::futimens(fd, times) != 0) return failed(errno);
    return {};
}

}  // namespace

bool is_replacement_name(std::string_view name) {
    // 14 + 16 + 4 = 34 characters. The exact length keeps prefix and suffix from overlapping and
    // makes the substr below cover the whole middle.
    if (name.size() != kReplacementPrefix.size() + 16 + kReplacementSuffix.size()) return false;
    if (!name.starts_with(kReplacementPrefix) || !name.ends_with(kReplacementSuffix)) return false;
    for (char c : name.substr(kReplacementPrefix.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct ReplacementFile::Native {
    UniqueFd fd;
    std::filesystem::path path;
    bool placed = false;
    ~Native() {
        fd.reset();
        if (!placed) ::unlink(path.c_str());
    }
};

ReplacementFile::ReplacementFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// Defaulted here, where Native is complete, because unique_ptr needs its destructor. Move
// assignment destroys the Native held before, which removes its file if that was not placed.
ReplacementFile::~ReplacementFile() = default;
ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;

const std::filesystem::path& ReplacementFile::path() const {
    return native_->path;
}

std::expected<ReplacementFile, WriteError> ReplacementFile::create_beside(
    const std::filesystem::path& target) {
    std::byte random[8];
    if (auto r = fill_random(random); !r) return std::unexpected(WriteError{r.error()});
    std::string name(kReplacementPrefix);
    constexpr char kDigits[] = "0123456789abcdef";
    // Each byte gives two lowercase digits, high half first: 0x3f becomes "3f". Eight bytes fill
    // the 16 places is_replacement_name checks.
    for (std::byte b : random) {
        name += kDigits[std::to_integer<unsigned>(b) >> 4];
        name += kDigits[std::to_integer<unsigned>(b) & 0xF];
    }
    name += kReplacementSuffix;
    auto native = std::make_unique<Native>();
    native->path = target.parent_path() / name;
    // The damaged file's permissions go to its replacement; without it, the usual ones.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // O_EXCL refuses a name already taken. The file starts as 0600 and gets its final mode from
    // fchmod, which the umask does not narrow.
    native->fd = UniqueFd(
        ::open(native->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!native->fd) {
        const int error = errno;
        native->placed = true;  // nothing of ours to remove
        return failed(error);
    }
    (void)::fchmod(native->fd.get(), mode);
    return ReplacementFile(std::move(native));
}

std::expected<void, WriteError> ReplacementFile::write(std::span<const std::byte> bytes) {
    if (!native_->fd) return failed(EBADF);
    return write_all(native_->fd.get(), bytes);
}

std::expected<void, WriteError> ReplacementFile::finish(FileTime mtime) {
    const int fd = native_->fd.get();
    if (fd < 0) return failed(EBADF);
    if (::fsync(fd) != 0) return failed(errno);
    // After the flush: the time is the last thing written.
    if (auto r = set_times(fd, mtime); !r) return r;
    // release comes first so that Native's destructor cannot close the same number again, which
    // may by then belong to another file.
    if (::close(native_->fd.release()) != 0) return failed(errno);
    return {};
}

std::expected<void, WriteError> ReplacementFile::put_in_place(const std::filesystem::path& target) {
    if (::rename(native_->path.c_str(), target.c_str()) != 0) return failed(errno);
    native_->placed = true;
    flush_folder(target.parent_path());
    return {};
}

std::expected<void, WriteError> keep_aside(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    if (ec) return failed(ec.value());
    // link fails with EEXIST rather than replace an existing `to`.
    if (::link(from.c_str(), to.c_str()) == 0) {
        flush_folder(to.parent_path());
        return {};
    }
    // A copy would not help with these errors. Others, such as EPERM or EXDEV, go on to the copy
    // below.
    if (errno == EEXIST || errno == ENOENT || errno == ENOSPC || errno == EROFS || errno == EDQUOT)
        return failed(errno);
    // No second names here (FAT, exFAT, some shares): a copy, flushed, with the same time.
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return failed(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failed(errno);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!out) return failed(errno);
    // Takes the error by value, so errno is read before the close and unlink can change it. Used
    // once `out` is open, so a partial copy does not stay behind.
    const auto fail_out = [&](int error) {
        out.reset();
        ::unlink(to.c_str());
        return failed(error);
    };
    std::byte buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_out(errno);
        if (n == 0) break;
        // write_all has already built a WriteError, so the cleanup is repeated here to pass it on
        // unchanged.
        if (auto w = write_all(out.get(), std::span(buffer, static_cast<std::size_t>(n))); !w) {
            out.reset();
            ::unlink(to.c_str());
            return std::unexpected(w.error());
        }
    }
    if (::fsync(out.get()) != 0) return fail_out(errno);
    if (auto t = set_times(out.get(),
                           {st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)});
        !t)
        return fail_out(errno);
    flush_folder(to.parent_path());
    return {};
}

}  // namespace talmira::platform
