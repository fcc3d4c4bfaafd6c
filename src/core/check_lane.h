#pragma once
// The one lane that checks go through, one at a time in the order they came: a check holds
// the database only for its own statements, so this, not the `Db` lock, keeps two checks from
// walking and reading at once. Full verifications do not use it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace talmira {

class CheckLane {
  public:
    // The lane, for as long as it lives.
    class Turn {
      public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        ~Turn();

      private:
        friend class CheckLane;
        explicit Turn(CheckLane* lane) : lane_(lane) {}
        CheckLane* lane_;
    };

    // Waits until every check that came before has had its turn. `give_up` is looked at
    // while waiting (at least every `kPoll`): when it says so, the place in the line is
    // given up and the answer is none.
    std::optional<Turn> wait_turn(const std::function<bool()>& give_up);

    // How many wait for their turn now.
    std::size_t waiting() const;

  private:
    void release();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t next_ = 0;
    bool busy_ = false;
};

}  // namespace talmira
