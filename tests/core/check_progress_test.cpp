// A running check tells how far it is, and the user can stop it: the figures a real folder
// gives (monotonic, ending at the totals), the events kept to the interval, and stops at
// several points of a run, each leaving the database file byte for byte as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "check_fixture.h"
#include "child_process.h"
#include "core/commands.h"
#include "core/wire.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

struct Progress {
    std::string phase;
    std::int64_t files_done, files_planned, bytes_done, bytes_planned;
    bool stopped;
};

Progress read_progress(const std::string& payload) {
    const Json p = Json::parse(payload);
    EXPECT_EQ(p.at("backupId"), "b1");
    EXPECT_EQ(p.at("name"), "Фото");
    return {p.at("phase"),     p.at("filesDone"),    p.at("filesPlanned"),
            p.at("bytesDone"), p.at("bytesPlanned"), p.at("stopped")};
}

std::vector<Progress> progress_events(const testing::RecordingAnnouncer& announcer) {
    std::vector<Progress> out;
    for (const std::string& payload : announcer.progress) out.push_back(read_progress(payload));
    return out;
}

int phase_rank(const std::string& phase) {
    for (int i = 0; const char* known : {"walking", "comparing", "hashing", "ended"}) {
        if (phase == known) return i;
        ++i;
    }
    ADD_FAILURE() << "unknown phase " << phase;
    return -1;
}

// A step of a whole buffer with no file finished: the reader is inside a large file.
bool inside_a_file(const Progress& before, const Progress& now) {
    return before.phase == "hashing" && now.phase == "hashing" &&
           before.files_done == now.files_done && now.bytes_done - before.bytes_done == 1'048'576;
}

class CheckProgressTest : public ::testing::Test, public CheckFixture {
  protected:
    static constexpr int kFiles = 400;
    std::uint64_t total_bytes = 0;

    CheckProgressTest() {
        env.progress_interval = std::chrono::milliseconds(0);  // every step is told
        add_backup(folder.string());
        const std::int64_t t = now_instant().seconds - 3600;
        for (int i = 0; i < kFiles; ++i) {
            // Sizes from 0 to a few KiB, and one of 3 MiB + 17 that takes several reads.
            const std::string content = i == 7 ? std::string((3 << 20) + 17, 'x')
                                               : std::string(i * 13 % 5000, 'a' + i % 26);
            write("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".bin", content, t);
            total_bytes += content.size();
        }
    }

    // Every figure only grows within its phase, the phases come in order, and the hashing
    // figures end at their totals, which the end event repeats.
    static void expect_well_formed(const std::vector<Progress>& events) {
        ASSERT_GE(events.size(), 3u);
        for (std::size_t i = 1; i < events.size(); ++i) {
            const Progress &a = events[i - 1], &b = events[i];
            ASSERT_LE(phase_rank(a.phase), phase_rank(b.phase)) << i;
            if (a.phase != b.phase) continue;
            EXPECT_LE(a.files_done, b.files_done) << i;
            EXPECT_LE(a.bytes_done, b.bytes_done) << i;
            EXPECT_EQ(a.files_planned, b.files_planned) << i;
            EXPECT_EQ(a.bytes_planned, b.bytes_planned) << i;
        }
        for (const Progress& p : events) {
            EXPECT_LE(p.files_done,
                      std::max(p.files_planned, p.phase == "walking" ? p.files_done : 0));
            EXPECT_EQ(p.stopped, false);
        }
        const Progress& last = events.back();
        EXPECT_EQ(last.phase, "ended");
        const Progress& totals = events[events.size() - 2];
        EXPECT_EQ(totals.phase, "hashing");
        EXPECT_EQ(totals.files_done, totals.files_planned);
        EXPECT_EQ(totals.bytes_done, totals.bytes_planned);
        EXPECT_EQ(last.files_done, totals.files_done);
        EXPECT_EQ(last.bytes_done, totals.bytes_done);
    }
};

TEST_F(CheckProgressTest, FiguresOfARealFolderGrowAndEndAtTheTotals) {
    ASSERT_TRUE(check());
    auto events = progress_events(announcer);
    expect_well_formed(events);

    // The walk counts every file and its size, starting from nothing.
    EXPECT_EQ(events.front().phase, "walking");
    EXPECT_EQ(events.front().files_done, 0);
    const auto walked = std::prev(
        std::ranges::find_if(events, [](const Progress& p) { return p.phase != "walking"; }));
    EXPECT_EQ(walked->files_done, kFiles);
    EXPECT_EQ(walked->bytes_done, static_cast<std::int64_t>(total_bytes));
    // The first check reads every file; the big one is told in parts, not only when done.
    EXPECT_EQ(events.back().files_planned, kFiles);
    EXPECT_EQ(events.back().bytes_planned, static_cast<std::int64_t>(total_bytes));
    bool inside_big_file = false;
    for (std::size_t i = 1; i < events.size(); ++i)
        inside_big_file |= inside_a_file(events[i - 1], events[i]);
    EXPECT_TRUE(inside_big_file);

    // The second reads the sample only, and says so from the start of its reading.
    announcer.clear();
    ASSERT_TRUE(check());
    events = progress_events(announcer);
    expect_well_formed(events);
    EXPECT_EQ(events.back().files_planned, sample_size(kFiles));

    // The end comes after the page was told the check was recorded.
    ASSERT_GE(announcer.sequence.size(), 2u);
    EXPECT_EQ(announcer.sequence.back(), kCheckProgressEvent);
    EXPECT_EQ(announcer.sequence[announcer.sequence.size() - 2], kBackupCheckedEvent);
}

TEST_F(CheckProgressTest, WithinTheIntervalOnlyTheFirstTheComparisonTheTotalsAndTheEndAreSent) {
    env.progress_interval = std::chrono::hours(1);
    ASSERT_TRUE(check());
    const auto events = progress_events(announcer);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].phase, "walking");
    EXPECT_EQ(events[1].phase, "comparing");
    EXPECT_EQ(events[2].phase, "hashing");
    EXPECT_EQ(events[2].files_done, kFiles);
    EXPECT_EQ(events[3].phase, "ended");
}

TEST_F(CheckProgressTest, AFolderThatIsGoneStillEndsItsProgress) {
    fs::remove_all(folder);
    ASSERT_TRUE(check());
    const auto events = progress_events(announcer);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].phase, "walking");
    EXPECT_EQ(events[1].phase, "ended");
    EXPECT_FALSE(events[1].stopped);
}

// --- stopping ----------------------------------------------------------------------------

// An announcer that asks for the stop when the check tells a given progress.
struct StoppingAnnouncer : testing::RecordingAnnouncer {
    CheckStops* stops = nullptr;
    std::function<bool(const Progress&)> stop_at;
    void emit_event(std::string_view name, const std::string& payload) override {
        RecordingAnnouncer::emit_event(name, payload);
        if (name == kCheckProgressEvent && stop_at && stop_at(read_progress(payload))) {
            EXPECT_TRUE(stops->request_stop("b1"));
        }
    }
};

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(CheckProgressTest, AStoppedCheckLeavesTheDatabaseAsItWas) {
    ASSERT_TRUE(check());
    // What a whole run would now record: new files (one of them large, which every run
    // reads, being new) and a vanished one.
    write("new/big.bin", std::string((3 << 20) + 17, 'y'));
    for (int i = 0; i < 50; ++i) write("new/n" + std::to_string(i), "new " + std::to_string(i));
    fs::remove(folder / "d1/f1.bin");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string db_before = file_bytes(database_file);
    const std::string wal_before = file_bytes(fs::path(database_file) += "-wal");
    const std::string checks_before = scalar("SELECT count(*) FROM checks");

    StoppingAnnouncer stopping;
    CheckEnv stoppable{db, stopping, database_file, std::chrono::milliseconds(0)};
    CheckRunner own{stoppable};
    CheckStops& own_stops = own.stops();
    stopping.stops = &own_stops;

    const std::vector<std::pair<std::string, std::function<bool(const Progress&)>>> points = {
        {"while walking",
         [](const Progress& p) { return p.phase == "walking" && p.files_done == 100; }},
        {"after the walk", [](const Progress& p) { return p.phase == "comparing"; }},
        {"inside the big file",
         [before = Progress{}](const Progress& p) mutable {
             return inside_a_file(std::exchange(before, p), p);
         }},
        {"among the new files",
         [](const Progress& p) {
             return p.phase == "hashing" && p.files_done == p.files_planned - 10;
         }},
        {"after the last file",
         [](const Progress& p) { return p.phase == "hashing" && p.files_done == p.files_planned; }},
    };
    for (const auto& [where, stop_at] : points) {
        SCOPED_TRACE(where);
        stopping.clear();
        stopping.stop_at = stop_at;
        ASSERT_TRUE(own.run(RunKind::check, "b1"));
        EXPECT_FALSE(own_stops.running("b1"));

        // Compared whole, not printed: a difference would fill the screen.
        EXPECT_TRUE(file_bytes(database_file) == db_before);
        EXPECT_TRUE(file_bytes(fs::path(database_file) += "-wal") == wal_before);
        EXPECT_EQ(scalar("SELECT count(*) FROM checks"), checks_before);
        EXPECT_TRUE(stopping.notifications.empty());
        const auto events = progress_events(stopping);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().phase, "ended");
        EXPECT_TRUE(events.back().stopped);
        EXPECT_TRUE(stopping.events.empty());
        // A stop during the walk ends the walk too, not only what comes after it.
        if (std::string_view(where) == "while walking") {
            EXPECT_EQ(events[events.size() - 2].files_done, 100);
        }
    }

    // Nothing is left of the stops: the next run goes through and finds what there is.
    stopping.stop_at = nullptr;
    ASSERT_TRUE(own.run(RunKind::check, "b1"));
    EXPECT_EQ(std::stoll(scalar("SELECT count(*) FROM checks")), std::stoll(checks_before) + 1);
    EXPECT_EQ(rows(), kFiles + 51);  // the vanished file's row is kept, marked
    EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE vanished_at IS NOT NULL"), "1");
}

TEST_F(CheckProgressTest, ACheckWaitingForItsTurnCanBeStoppedAndStopsAnswerAtOnce) {
    CheckEnv stoppable{db, announcer, database_file, std::chrono::milliseconds(0)};
    CheckRunner own{stoppable};
    CheckStops& own_stops = own.stops();
    EXPECT_EQ(stop_check(own_stops, "b1").value(), Json(false));  // nothing runs

    // Another backup's check holds the line, its storage slow to answer; the stop of the check
    // waiting behind it still answers, and that check ends without reading.
    const fs::path other_folder = tmp / "other";
    fs::create_directories(other_folder);
    std::ofstream(other_folder / "a.txt") << "a";
    add_backup(other_folder.string(), Schedule::daily, "b2", "Другой");
    std::atomic<bool> other_reading{false};
    std::atomic<bool> release{false};
    stoppable.quiet_after = std::chrono::hours(1);
    stoppable.read_content = [&](const fs::path& root, const FileEntry& e,
                                 const ReadProgress& on_read) {
        if (root == other_folder) {
            other_reading = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return read_inventory_file(root, e, on_read);
    };
    std::promise<void> other_ended;
    own.submit(RunKind::check, "b2", [&](const CheckRunner::Result&) { other_ended.set_value(); });
    while (!other_reading) std::this_thread::yield();

    std::expected<CheckEnd, Failure> result;
    std::thread waiting([&] { result = own.run(RunKind::check, "b1"); });
    while (!own_stops.running("b1")) std::this_thread::yield();
    EXPECT_EQ(stop_check(own_stops, "other").value(), Json(false));
    EXPECT_EQ(stop_check(own_stops, "b1").value(), Json(true));
    waiting.join();
    EXPECT_FALSE(own_stops.running("b1"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "0");
    std::vector<Progress> events;
    for (const std::string& payload : announcer.progress)
        if (Json::parse(payload).at("backupId") == "b1") events.push_back(read_progress(payload));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, "ended");
    EXPECT_TRUE(events[0].stopped);
    release = true;
    other_ended.get_future().wait();
}

// Stopped, then "Проверить сейчас" at once: the stopped call answers the backup as it was
// without waiting for the second check, which by then reads.
TEST_F(CheckProgressTest, AStoppedCheckAnswersAtOnceEvenWhenTheNextOneReads) {
    CheckEnv stoppable{db, announcer, database_file, std::chrono::milliseconds(0)};
    CheckRunner own{stoppable};
    CheckStops& own_stops = own.stops();
    std::atomic<int> reading{0};
    std::atomic<bool> release{false};
    // Every read waits for the test, looking at the stop meanwhile, as a slow disk would.
    stoppable.read_content =
        [&](const fs::path& root, const FileEntry& e,
            const ReadProgress& on_read) -> std::expected<FileContent, FileError> {
        ++reading;
        while (!release) {
            if (!on_read(0))
                return std::unexpected(FileError{"stopped", platform::ReadFailure::stopped});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return read_inventory_file(root, e, on_read);
    };
    CommandResult first, second;
    std::thread first_call([&] { first = answer_of_run(own.run(RunKind::check, "b1")); });
    while (reading == 0) std::this_thread::yield();
    ASSERT_TRUE(own_stops.request_stop("b1"));
    first_call.join();
    std::thread second_call([&] { second = answer_of_run(own.run(RunKind::check, "b1")); });
    while (reading < 2) std::this_thread::yield();  // the second check reads
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["last_status"], "pending");
    EXPECT_EQ((*first)["last_check_at"], nullptr);
    release = true;
    second_call.join();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["last_status"], "ok");
}

// Once the check has begun to record, a stop is refused: it comes too late, and the
// check's end says it was not stopped.
TEST_F(CheckProgressTest, AStopDuringTheRecordIsRefused) {
    CheckEnv stoppable{db, announcer, database_file, std::chrono::milliseconds(0)};
    CheckRunner own{stoppable};
    CheckStops& own_stops = own.stops();
    std::optional<testing::WriteLockHolder> other(std::in_place, database_file);
    ASSERT_TRUE(other->holding());
    std::atomic<bool> read_all{false};
    announcer.on_progress = [&](const Json& p) {
        if (p["phase"] == "hashing" && p["filesDone"] == p["filesPlanned"]) read_all = true;
    };
    std::expected<CheckEnd, Failure> result;
    std::thread checking([&] { result = own.run(RunKind::check, "b1"); });
    while (!read_all) std::this_thread::yield();
    // The record waits for the other writer; a stop now finds it recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(own_stops.request_stop("b1"));
    other.reset();
    checking.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->stopped);
    EXPECT_EQ(scalar("SELECT count(*) FROM checks"), "1");
    const auto events = progress_events(announcer);
    EXPECT_FALSE(events.back().stopped);
}

}  // namespace
}  // namespace talmira
