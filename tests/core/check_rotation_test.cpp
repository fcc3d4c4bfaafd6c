// The sample of known files that a check reads again rotates through the whole backup, so a
// file whose content changed behind an unchanged date is found within ceil(known / sample)
// checks wherever it stands; databases of the first layout join the rotation when upgraded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "check_fixture.h"
#include "core/check_plan.h"
#include "core/hashing.h"
#include "core/inventory.h"
#include "legacy_schema.h"

namespace talmira {
namespace {

using testing::CheckFixture;
namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr int kBound = 10;  // ceil(1000 / sample_size(1000)), a sample of 100

std::string name_at(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Фото/IMG_%04d.jpg", i);
    return name;
}

class RotationTest : public ::testing::Test, public CheckFixture {
  protected:
    std::int64_t t = now_instant().seconds - 3600;
    void write_backup(const std::string& id) {
        fs::create_directories(folder / id);
        add_backup((folder / id).string(), Schedule::daily, id);
        for (int i = 0; i < kFiles; ++i)
            write(id + "/" + name_at(i), "photo " + std::to_string(i), t);
    }
};

TEST(SampleChoice, NeverReadFirstThenOldestThenByKey) {
    FileEntry a{.rel_path = "a"}, b{.rel_path = "b"}, c{.rel_path = "c"}, d{.rel_path = "d"};
    const auto read_at = [](std::optional<std::string_view> at) {
        return StoredFingerprint{.last_hashed = at ? parse_rfc3339(*at).value() : Instant{}};
    };
    StoredFingerprint old = read_at("2024-01-01T00:00:00+00:00");
    StoredFingerprint older = read_at("2023-06-01T00:00:00.5+00:00");
    StoredFingerprint never;
    const std::vector<KnownFile> known = {{&d, &old}, {&c, &never}, {&b, &old}, {&a, &older}};
    const auto flags = [&](std::int64_t n) {
        std::string out;
        for (bool f : choose_sample(known, n)) out += f ? '1' : '0';
        return out;
    };
    EXPECT_EQ(flags(0), "0000");
    EXPECT_EQ(flags(1), "0100");  // c: never read
    EXPECT_EQ(flags(2), "0101");  // then a, read longest ago
    EXPECT_EQ(flags(3), "0111");  // then b before d: the same time, the key decides
    EXPECT_EQ(flags(9), "1111");
}

TEST_F(RotationTest, ACorruptedFileIsFoundWithinTheBoundWhereverItStands) {
    std::mt19937 random(std::random_device{}());
    const int anywhere = std::uniform_int_distribution<int>(0, kFiles - 1)(random);
    const struct Case {
        const char* where;
        int position;  // in key order, which is also the order of the first rotation
    } cases[] = {{"first", 0}, {"middle", kFiles / 2}, {"last", kFiles - 1}, {"random", anywhere}};
    for (const auto& c : cases) {
        const std::string id = c.where;
        write_backup(id);
        ASSERT_TRUE(check(id));
        ASSERT_EQ(rows(id), kFiles);
        const std::string first_pass = last_run(id).started_at;
        // Same date, same size, other content: nothing but a read tells it.
        write(id + "/" + name_at(c.position), "PHOTO " + std::to_string(c.position), t);

        int found_at = 0, reports = 0;
        for (int n = 1; n <= kBound; ++n) {
            ASSERT_TRUE(check(id));
            const auto run = last_run(id);
            // Once found, the file is read at every check besides the sample.
            EXPECT_EQ(run.files_sampled, found_at ? 101 : 100) << c.where;
            if (run.files_changed_unexpectedly > 0) {
                EXPECT_EQ(run.status, CheckStatus::error);
                found_at = found_at ? found_at : n;
                ++reports;
            }
        }
        EXPECT_GE(found_at, 1) << c.where << " at " << c.position << " was never found";
        // Reported from then on, at every check: nothing dealt with it.
        EXPECT_EQ(reports, kBound - found_at + 1) << c.where;
        // Every file was read again within the bound, not only the changed one.
        EXPECT_EQ(scalar("SELECT count(*) FROM file_hashes WHERE backup_id = '" + id +
                         "' AND last_hashed = '" + first_pass + "'"),
                  "0")
            << c.where;
    }
}

TEST_F(RotationTest, NewFilesJoinTheBackOfTheLine) {
    write_backup("b1");
    ASSERT_TRUE(check());
    // Files added along the way are read when they arrive and wait their turn after that;
    // the bound for the first thousand still holds.
    write("b1/" + name_at(kFiles - 1), "PHOTO " + std::to_string(kFiles - 1), t);
    int found_at = 0;
    for (int n = 1; n <= kBound && !found_at; ++n) {
        for (int j = 0; j < 20; ++j) write("b1/new/" + std::to_string(n * 100 + j), "n", t);
        ASSERT_TRUE(check());
        if (last_run().files_changed_unexpectedly > 0) found_at = n;
    }
    EXPECT_GE(found_at, 1);
}

// A database of the first layout with fingerprints of a real folder, as that version made
// them: after the upgrade every row is "never read", and the rotation reaches all of them.
TEST(RotationAfterUpgrade, FirstLayoutRowsAreAllReadWithinTheBound) {
    testing::TempDir tmp;
    const fs::path folder = tmp / "backup";
    const std::int64_t t = now_instant().seconds - 3600;
    for (int i = 0; i < 300; ++i) {
        const auto p = folder / name_at(i);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "photo " << i;
        CheckFixture::set_mtime(p, t);
    }
    std::string rows_sql =
        "INSERT INTO backups (id, name, path, schedule, created_at) VALUES ('b1', 'Фото', '" +
        folder.string() + "', 'daily', '2024-01-01T00:00:00+00:00');";
    for (const auto& e : take_inventory(folder.string()).files)
        rows_sql += "INSERT INTO file_hashes VALUES ('b1', '" + std::string(e.rel_path) + "', " +
                    std::to_string(e.size) + ", '" + e.mtime_text() + "', '" +
                    hash_file(folder / e.native_relative()).value() +
                    "', '2024-06-01T00:00:00+00:00');";
    const fs::path file = tmp / "data" / "dorvane.sqlite3";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(testing::make_first_layout_database(file, rows_sql), "");

    Db db(std::move(open_database_file(file).value()));
    testing::RecordingAnnouncer announcer;
    CheckEnv env{db, announcer, file};
    CheckRunner runner{env};
    std::ofstream(folder / name_at(299)) << "PHOTO 299";  // the last in key order, same size
    CheckFixture::set_mtime(folder / name_at(299), t);
    int found_at = 0;
    for (int n = 1; n <= 10 && !found_at; ++n) {  // a sample of 30 out of 300
        ASSERT_TRUE(runner.run(RunKind::check, "b1"));
        if (!announcer.notifications.empty()) found_at = n;
    }
    EXPECT_EQ(found_at, 10);
    auto g = db.lock().value();
    auto rows = load_fingerprints(g, "b1").value();
    EXPECT_EQ(rows.size(), 300u);
    EXPECT_TRUE(std::ranges::all_of(rows, [](const auto& r) { return r.last_hashed.has_value(); }));
}

}  // namespace
}  // namespace talmira
