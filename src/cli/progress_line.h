#pragma once
// The one line on a terminal's standard error that shows how far a check is: redrawn in place
// at most every progress interval, erased when the check ends, so that what is left on the
// screen is the results. It hears the check through the announcer, as the app's page does;
// notifications are the app's, not a terminal's, and are dropped.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/announce.h"
#include "core/wire.h"

namespace talmira::cli {

// "1 234"; sizes as the page writes them ("9,5 ГБ", "12 ГБ"); time left in words.
std::string count_text(std::int64_t n);
std::string size_text(std::uint64_t bytes);
std::string time_left_text(std::chrono::milliseconds left);

// The line for one "check-progress" event, given the time left when it can be told.
std::string progress_text(const Json& event, std::optional<std::chrono::milliseconds> left);

class ProgressLine : public CheckAnnouncer {
  public:
    using Clock = std::chrono::steady_clock;
    // `shown`: false writes nothing (standard error is not a terminal).
    ProgressLine(std::FILE* out, bool shown, int columns);

    void show_notification(const std::string&, const std::string&) override {}
    void emit_event(std::string_view name, const std::string& payload_json) override;

    // Erases the line, so that a message can take its place.
    void clear();

  private:
    void draw(const std::string& text);

    std::FILE* out_;
    bool shown_;
    std::size_t columns_;
    std::mutex mutex_;
    std::size_t drawn_ = 0;  // characters on the line now
    // Where reading began, for the estimate: when, and how many bytes were read then.
    std::optional<std::pair<Clock::time_point, std::uint64_t>> reading_from_;
};

}  // namespace talmira::cli
