/*
 * Turns check progress events into one terminal line that is redrawn in place. An event is parsed,
 * given a time estimate while files are being read, worded by progress_text, cut to the terminal's
 * width and drawn over the previous line. The mutex covers the drawn length and the reading start
 * point, which successive events and clear() share. The number and size formatters are also usable
 * on their own.
 */
#include "cli/progress_line.h"

#include <array>
#include <cmath>
#include <vector>

#include "base/utf8.h"
#include "core/check_progress.h"
#include "core/count_text.h"

namespace talmira::cli {
namespace {

// The estimate is told once reading has gone on this long and got this share of the way:
// before that the rate says little.
constexpr std::chrono::milliseconds kEstimateAfter{3000};
// With 10 000 MB planned, at least 100 MB must have been read since the start point.
constexpr double kEstimateAfterShare = 0.01;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "файл" is 8 bytes but counts
// as 4.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The text cut to `max` characters, ending in "…" when it was cut.
std::string fit(std::string_view text, std::size_t max) {
    // A zero max returns the text uncut, since max - 1 below would wrap round.
    if (characters(text) <= max || max == 0) return std::string(text);
    std::size_t n = 0;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            // Stops on the first byte of a character, so no sequence is split, and leaves one
            // place for the ellipsis: "abcdef" with max 5 gives "abcd…".
            if (n == max - 1) break;
            ++n;
        }
    }
    return std::string(text.substr(0, at)) + "…";
}

// The form that follows "из N": 1 and 21 take "файла", while 11 and 111 take "файлов".
std::string files_word(std::int64_t n) {
    return n % 10 == 1 && n % 100 != 11 ? "файла" : "файлов";
}

// A missing or non-numeric field counts as 0, so an incomplete event still gives a line.
std::int64_t number(const Json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::string count_text(std::int64_t n) {
    return talmira::digits_text(n);
}

std::string size_text(std::uint64_t bytes) {
    static constexpr std::array<std::string_view, 5> kUnits{"Б", "КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (unit + 1 < kUnits.size() && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    const auto with_unit = [&](const std::string& figure, std::size_t at) {
        return figure + std::string(kNoBreakSpace) + std::string(kUnits[at]);
    };
    if (unit == 0) return with_unit(count_text(static_cast<std::int64_t>(bytes)), 0);
    // One decimal is kept below 10: 1536 bytes give 15 tenths, "1,5 КБ". A value of 9,96 rounds to
    // 100 tenths and falls through to the whole number 10.
    const auto tenths = static_cast<std::int64_t>(std::floor(value * 10 + 0.5));
    if (tenths < 100)
        return with_unit(std::to_string(tenths / 10) + "," + std::to_string(tenths % 10), unit);
    const auto whole = static_cast<std::int64_t>(std::floor(value + 0.5));
    // Rounding can reach the next unit after the loop has stopped: 1023,6 КБ becomes "1,0 МБ", not
    // "1024 КБ". The last unit has nowhere to go and keeps its figure.
    if (whole >= 1024 && unit + 1 < kUnits.size()) return with_unit("1,0", unit + 1);
    return with_unit(count_text(whole), unit);
}

std::string time_left_text(std::chrono::milliseconds left) {
    const auto ms = left.count();
    if (ms < 60'000) return "меньше минуты";
    // Rounded to the nearest minute: 89 s gives 1, 90 s gives 2.
    const auto minutes = (ms + 30'000) / 60'000;
    if (minutes < 60) return "около " + std::to_string(minutes) + " мин";
    // From an hour up, minutes are rounded to tens before the split, so 64 gives "1 ч" and 65
    // gives "1 ч 10 мин".
    const auto tens = (minutes + 5) / 10 * 10;
    const auto hours = tens / 60;
    const auto rest = tens % 60;
    return "около " + std::to_string(hours) + " ч" +
           (rest == 0 ? "" : " " + std::to_string(rest) + " мин");
}

std::string progress_text(const Json& event, std::optional<std::chrono::milliseconds> left) {
    const std::string name = event.value("name", std::string());
    const bool full = event.value("full", false);
    const std::string phase = event.value("phase", std::string());
    const auto files_done = number(event, "filesDone");
    const auto files_planned = number(event, "filesPlanned");
    const auto bytes_done = static_cast<std::uint64_t>(number(event, "bytesDone"));
    const auto bytes_planned = static_cast<std::uint64_t>(number(event, "bytesPlanned"));
    std::string text = name + ": " + (full ? "полная проверка — " : "");
    if (phase == "walking") {
        text += "обхожу папку, найдено файлов: " + count_text(files_done);
        if (bytes_done > 0) text += " · " + size_text(bytes_done);
    } else if (phase == "comparing") {
        text += "сравниваю с прошлой проверкой";
    } else {
        text += "читаю " + count_text(files_done) + " из " + count_text(files_planned) + " " +
                files_word(files_planned);
        if (bytes_planned > 0)
            text += " · " + size_text(bytes_done) + " из " + size_text(bytes_planned);
        if (left) text += " · осталось " + time_left_text(*left);
    }
    return text;
}

// A width of 0 or 1 falls back to 80, which keeps columns_ - 1 at 1 or more, as fit() needs.
ProgressLine::ProgressLine(std::FILE* out, bool shown, int columns)
    : out_(out), shown_(shown), columns_(columns > 1 ? static_cast<std::size_t>(columns) : 80) {}

void ProgressLine::emit_event(std::string_view name, const std::string& payload_json) {
    if (!shown_ || name != kCheckProgressEvent) return;
    auto event = parse_json_strict(payload_json);
    if (!event || !event->is_object()) return;
    const std::string phase = event->value("phase", std::string());
    std::lock_guard lock(mutex_);
    if (phase == "ended") {
        reading_from_.reset();
        draw({});
        return;
    }
    std::optional<std::chrono::milliseconds> left;
    if (phase == "hashing") {
        const auto now = Clock::now();
        const auto done = static_cast<std::uint64_t>(number(*event, "bytesDone"));
        const auto planned = static_cast<std::uint64_t>(number(*event, "bytesPlanned"));
        // Bytes already counted at the first reading event are kept out of the rate, as they were
        // not read in the time measured.
        if (!reading_from_) reading_from_.emplace(now, done);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - reading_from_->first);
        // Clamped, because a count lower than the starting one would wrap the unsigned
        // subtraction.
        const auto gained = done - std::min(done, reading_from_->second);
        // With 1000 MB planned, 400 done at the start point and 500 done 10 s later, 100 were
        // gained, so the 500 remaining take 50 s.
        if (planned > 0 && elapsed >= kEstimateAfter && gained > 0 &&
            static_cast<double>(gained) >= static_cast<double>(planned) * kEstimateAfterShare)
            left = std::chrono::milliseconds(static_cast<std::int64_t>(
                static_cast<double>(planned - std::min(planned, done)) *
                static_cast<double>(elapsed.count()) / static_cast<double>(gained)));
    } else {
        // Leaving the reading phase drops the start point, so the next reading is timed afresh.
        reading_from_.reset();
    }
    // One column stays free: a full line could move the cursor to the next row, where "\r" would
    // no longer return to this one.
    draw(fit(progress_text(*event, left), columns_ - 1));
}

void ProgressLine::clear() {
    std::lock_guard lock(mutex_);
    draw({});
}

// Called with mutex_ held, since it reads and sets drawn_.
void ProgressLine::draw(const std::string& text) {
    if (!shown_) return;
    const std::size_t now = characters(text);
    // Spaces over what is left of the longer line before: no terminal escapes, so it works on
    // every console.
    std::string line = "\r" + text;
    // "ab" over "abcde" writes "ab", three spaces, then "ab" again, which leaves the cursor right
    // after the text.
    if (drawn_ > now) line += std::string(drawn_ - now, ' ') + "\r" + text;
    if (text.empty() && drawn_ == 0) return;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    drawn_ = now;
}

}  // namespace talmira::cli
