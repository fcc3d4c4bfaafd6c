#include "core/run_lock.h"

#include <chrono>
#include <span>
#include <system_error>
#include <thread>

#include "core/hex.h"

namespace talmira {
namespace {

constexpr std::chrono::milliseconds kPoll{50};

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

std::filesystem::path run_lock_file(const std::filesystem::path& database_file,
                                    std::string_view backup_id) {
    return database_file.parent_path() / kRunLocksFolder / lock_file_name(backup_id);
}

std::expected<std::optional<HeldRunLock>, std::string> take_run_lock(
    const std::filesystem::path& database_file, std::string_view backup_id,
    const RunLockWait& how) {
    if (database_file.empty()) return HeldRunLock{};
    const auto file = run_lock_file(database_file, backup_id);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    bool told = false;
    for (;;) {
        auto taken = platform::FileLock::try_lock(file);
        if (!taken) return HeldRunLock{};
        if (*taken) return HeldRunLock{std::move(*taken)};
        if (!how.wait) return std::unexpected(std::string(kRunElsewhereMessage));
        if (!told) {
            told = true;
            how.on_waiting();
        }
        if (how.give_up()) return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace talmira
