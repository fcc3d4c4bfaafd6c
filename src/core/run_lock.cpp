#include "core/run_lock.h"

#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "base/hex.h"

namespace talmira {
namespace {

// The words a holder writes; anything else read from a file is no kind.
constexpr std::string_view kCheckWord = "check";
constexpr std::string_view kVerificationWord = "verification";
constexpr std::string_view kHealWord = "heal";
constexpr std::string_view kAcceptWord = "accept";

std::string_view word_of(RunKind kind) {
    switch (kind) {
        case RunKind::verification:
            return kVerificationWord;
        case RunKind::heal:
            return kHealWord;
        case RunKind::accept:
            return kAcceptWord;
        case RunKind::check:
            break;
    }
    return kCheckWord;
}

std::optional<RunKind> kind_of(std::string_view word) {
    if (word == kVerificationWord) return RunKind::verification;
    if (word == kHealWord) return RunKind::heal;
    if (word == kAcceptWord) return RunKind::accept;
    if (word == kCheckWord) return RunKind::check;
    return std::nullopt;
}

// The lock files this program holds. Its own lock looks to try_lock like anyone's.
struct OwnLocks {
    std::mutex mutex;
    std::multiset<std::filesystem::path> files;
};
OwnLocks& own_locks() {
    static OwnLocks locks;
    return locks;
}

bool held_here(const std::filesystem::path& file) {
    auto& own = own_locks();
    const std::lock_guard guard(own.mutex);
    return own.files.contains(file);
}

// Ids are made by the app and are safe file names; one from a database edited by hand is
// spelled in hex, so it can never point outside the folder.
std::string lock_file_name(std::string_view id) {
    bool plain = !id.empty() && id.size() <= 64;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            plain = false;
    if (plain) return std::string(id) + ".lock";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(id.data());
    return "x" + to_hex(std::span(bytes, id.size())).substr(0, 120) + ".lock";
}

}  // namespace

HeldRunLock::Own::Own(std::filesystem::path file) : file_(std::move(file)) {
    auto& own = own_locks();
    const std::lock_guard guard(own.mutex);
    own.files.insert(file_);
}

HeldRunLock::Own::Own(Own&& other) noexcept : file_(std::exchange(other.file_, {})) {}

// The one given up goes with `other`.
HeldRunLock::Own& HeldRunLock::Own::operator=(Own&& other) noexcept {
    std::swap(file_, other.file_);
    return *this;
}

HeldRunLock::Own::~Own() {
    if (file_.empty()) return;
    auto& own = own_locks();
    const std::lock_guard guard(own.mutex);
    if (auto it = own.files.find(file_); it != own.files.end()) own.files.erase(it);
}

std::filesystem::path run_lock_file(const std::filesystem::path& database_file,
                                    std::string_view backup_id) {
    return database_file.parent_path() / kRunLocksFolder / lock_file_name(backup_id);
}

std::expected<HeldRunLock, Failure> take_run_lock(const std::filesystem::path& database_file,
                                                  std::string_view backup_id, RunKind kind) {
    if (database_file.empty()) return HeldRunLock{};
    const auto file = run_lock_file(database_file, backup_id);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    auto taken = platform::FileLock::try_lock(file);
    if (!taken) return HeldRunLock{};
    if (!*taken)
        return std::unexpected(Failure{Reason::busy_elsewhere, std::string(kRunElsewhereMessage)});
    HeldRunLock held;
    held.own.emplace(file);
    // A word that cannot be written keeps the run apart all the same: another program only
    // learns less about it.
    (void)(*taken)->write_note(word_of(kind));
    held.lock = std::move(*taken);
    return held;
}

std::optional<RunKind> run_elsewhere(const std::filesystem::path& database_file,
                                     std::string_view backup_id) {
    if (database_file.empty()) return std::nullopt;
    const auto file = run_lock_file(database_file, backup_id);
    if (held_here(file)) return std::nullopt;
    auto note = platform::FileLock::read_note(file);
    if (!note) return std::nullopt;
    const auto kind = kind_of(*note);
    if (!kind) return std::nullopt;
    auto taken = platform::FileLock::try_lock(file);
    if (!taken) return std::nullopt;
    if (*taken) {
        (void)(*taken)->write_note("");
        return std::nullopt;
    }
    return kind;
}

}  // namespace talmira
