#pragma once
// Mains power first. On battery, what can wait waits for mains: the scheduled checks and the
// full verifications, which read a backup for minutes or hours; a verification that runs when
// the power goes to battery pauses, keeping what it read, and goes on by itself on mains. A
// check the user asks for runs all the same, and «Проверять и от батареи»
// (Settings::check_on_battery) lets everything run from the battery.
//
// The gate holds the power source as last known and the setting as last read, so that a
// run's worker can ask it at every read block, without a lock or a system call. Until it is
// told the source (the app follows the system's signal), it asks the system at each look.
// Any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace talmira {

// What the card and talmira-cli say of a backup whose scheduled check waits.
inline constexpr std::string_view kWaitsForMainsMessage = "Ждёт подключения к сети";

// Whether what waits for mains waits now: on battery, and not let run from it. A source the
// system cannot tell (none) counts as mains.
bool waits_for_mains(std::optional<bool> on_battery, bool check_on_battery);

class PowerGate {
  public:
    using Probe = std::function<std::optional<bool>()>;
    // Told after every change of holding() or of the backups held back, on the thread that
    // made it: to look at the gate again, not to take a lock the change's caller may hold.
    using Listener = std::function<void()>;

    // `probe` answers the source until the gate is told it: platform::on_battery.
    explicit PowerGate(Probe probe);
    PowerGate(const PowerGate&) = delete;
    PowerGate& operator=(const PowerGate&) = delete;

    // The source as the system's signal gives it: from now on the gate no longer looks.
    void tell(std::optional<bool> on_battery);
    // Asks the probe again unless the gate is told (a scheduler's pass); it may block as
    // long as the system takes to answer.
    void look();
    // The setting as stored; read_setting takes it from the settings with the lock held, and
    // leaves it as it was when they cannot be read.
    void allow_on_battery(bool allowed);
    void read_setting(const Db::Guard& db);

    // None until looked at or told, and when the system cannot tell.
    std::optional<bool> on_battery() const;
    // waits_for_mains of what the gate knows. Lock-free.
    bool holding() const { return holding_.load(std::memory_order_relaxed); }
    // Blocks until the gate stops holding (true) or `stop` answers true (false); `stop` is
    // asked every few tens of milliseconds.
    bool wait_for_mains(const std::function<bool()>& stop) const;

    // The backups the last scheduler pass found due and left for mains.
    void held_back(std::vector<std::string> backup_ids);
    std::vector<std::string> backups_held_back() const;

    // A listener for as long as the subscription lives. The gate outlives its subscriptions.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

      private:
        friend class PowerGate;
        Subscription(PowerGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
        PowerGate* gate_ = nullptr;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription subscribe(Listener listener);

  private:
    // Under mutex_: sets holding_ from what is known; whether it changed.
    bool settle_locked();
    void tell_listeners();
    void unsubscribe(std::uint64_t id);

    const Probe probe_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Guarded by mutex_.
    std::optional<bool> on_battery_;
    bool told_ = false;
    bool allowed_ = false;
    std::vector<std::string> held_back_;
    std::list<std::pair<std::uint64_t, std::shared_ptr<Listener>>> listeners_;
    std::uint64_t next_listener_ = 1;
    std::atomic<bool> holding_{false};
};

}  // namespace talmira
