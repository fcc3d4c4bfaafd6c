/*
 * Tests how the files found by a walk are matched with the stored fingerprints, and which of them
 * a check or a full verification then reads. No disk or database takes part: folder_of and rows_of
 * build both sides from short strings, sort_files puts every file and row in a class, and
 * plan_check_reads or plan_full_reads picks the reads from that. The sorted result refers to
 * entries and rows through pointers and views, so the inventory and the rows have to outlive it.
 * The small cases compare all classes as one line of text, the large ones compare counts.
 */
#include "core/check_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/check_verdict.h"

namespace talmira {
namespace {

// A folder as the walk found it: plain keys, or "key|legacy" for a name that needed escaping.
Inventory folder_of(const std::vector<std::string>& files,
                    const std::vector<std::string>& unlisted = {}) {
    Inventory inventory;
    for (const auto& f : files) {
        // The date stays at its default. Together with size 10 it equals what rows_of stores, so a
        // known file counts as altered only when a test changes one of the two.
        FileEntry e{.size = 10};
        const auto bar = f.find('|');
        // Without a bar, find gives npos and substr takes the whole string. With one, "x|y"
        // becomes key x with legacy key y, so a test key cannot contain a bar itself.
        e.rel_path = inventory.texts.keep(std::string_view(f).substr(0, bar));
        // The entry keeps a pointer to the new element, so escaped_names must not move its
        // elements as it grows; some cases add two.
        if (bar != f.npos)
            e.escaped = &inventory.escaped_names.emplace_back(
                inventory.texts.keep(std::string_view(f).substr(bar + 1)), std::string_view());
        inventory.files.push_back(e);
    }
    inventory.unlisted_dirs = unlisted;
    return inventory;
}

// Stored rows: a key, or "key~" for a row whose file is away (kept, not tracked).
Fingerprints rows_of(const std::vector<std::string>& keys) {
    Fingerprints rows;
    // Each key is a copy, because the "~" is cut off below before the key is stored.
    for (auto key : keys) {
        // The date and size the inventory above gives its files.
        StoredFingerprint row{.size = 10, .mtime = Instant{}};
        if (key.ends_with('~')) {
            key.pop_back();
            // Having marks with a date is what makes a row away; a row without "~" keeps a null
            // pointer and counts as tracked.
            row.marks = std::make_unique<const RowMarks>(RowMarks{"2024-01-01T00:00:00+00:00", {}});
        }
        rows.add(key, std::move(row));
    }
    return rows;
}

std::string joined(std::vector<std::string> keys) {
    // Sorted so that the expected text does not depend on the order in which sort_files fills its
    // lists. An empty list gives an empty string, hence the two spaces after a class name in the
    // expectations.
    std::ranges::sort(keys);
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
}

template <class List, class Key>
std::string keys(const List& list, Key key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.emplace_back(key(item));
    return joined(out);
}

// Every class a run sorts the files into, and the renames its plan makes.
std::string findings(const Inventory& inventory, const Fingerprints& rows) {
    // Tracked counts the rows that were not away before this sort, whatever class they end in: a
    // vanished, unlisted or superseded row is still included, while returning and kept rows are
    // not.
    const SortedFiles f = sort_files(inventory, rows);
    const ReadPlan plan = plan_check_reads(f, rows);
    const auto entry_key = [](const KnownFile& k) { return std::string(k.entry->rel_path); };
    const auto view = [](std::string_view k) { return std::string(k); };
    return "known " + keys(f.known, entry_key) + " | returning " + keys(f.returning, entry_key) +
           " | new " + keys(f.fresh, [](const FileEntry* e) { return std::string(e->rel_path); }) +
           " | vanished " + keys(f.vanished, view) + " | kept " + keys(f.kept, view) +
           " | unlisted " + keys(f.unlisted, view) + " | superseded " + keys(f.superseded, view) +
           " | renames " +
           keys(plan.renames,
                [](const auto& r) { return std::string(r.first) + ">" + std::string(r.second); }) +
           " | tracked " + std::to_string(f.tracked);
}

TEST(SortFiles, EachFileAndRowFindsItsClass) {
    // Two files with keys of their own that share one lossy key. A row under the lossy key is
    // renamed to a file only if that file alone claims it, has no row of its own, and no present
    // file uses the lossy key as its real one. If two files claim it, the row is superseded and
    // both are new, since nothing tells whose content it holds.
    const std::string lossy = "caf\xEF\xBF\xBD";
    const std::string e8 = lossy + "//636166e8", e9 = lossy + "//636166e9";
    // In the unlisted case "locked" covers locked/x and locked/deep/y but not locked2/z or
    // lockedz: a folder matches only up to a slash, not as a bare text prefix.
    const struct Case {
        const char* what;
        std::vector<std::string> files, unlisted, rows;
        std::string expected;
    } cases[] = {
        {"new beside known",
         {"a", "b", "d/c"},
         {},
         {"a", "b"},
         "known a,b | returning  | new d/c | vanished  | kept  | unlisted  | superseded  | "
         "renames  | tracked 2"},
        {"a row without its file",
         {"a"},
         {},
         {"a", "d/b"},
         "known a | returning  | new  | vanished d/b | kept  | unlisted  | superseded  | renames  "
         "| tracked 2"},
        {"away and back, and still away",
         {"a", "r"},
         {},
         {"a", "r~", "k~"},
         "known a | returning r | new  | vanished  | kept k | unlisted  | superseded  | renames  "
         "| tracked 1"},
        {"inside a folder that could not be listed",
         {"a"},
         {"locked"},
         {"a", "locked/x", "locked/deep/y", "locked2/z", "lockedz"},
         "known a | returning  | new  | vanished locked2/z,lockedz | kept  | unlisted "
         "locked/deep/y,locked/x | superseded  | renames  | tracked 5"},
        {"stored under the lossy key of an earlier version",
         {e9 + "|" + lossy},
         {},
         {lossy},
         "known " + e9 +
             " | returning  | new  | vanished  | kept  | unlisted  | superseded  | "
             "renames " +
             lossy + ">" + e9 + " | tracked 1"},
        {"a lossy key two files share",
         {e8 + "|" + lossy, e9 + "|" + lossy},
         {},
         {lossy},
         "known  | returning  | new " + e8 + "," + e9 +
             " | vanished  | kept  | unlisted  | superseded " + lossy + " | renames  | tracked 1"},
        {"a lossy key that a present file has as its own",
         {e9 + "|" + lossy, lossy},
         {},
         {lossy},
         "known " + lossy + " | returning  | new " + e9 +
             " | vanished  | kept  | unlisted  | superseded  | renames  | tracked 1"},
        {"own row and the old lossy row",
         {e9 + "|" + lossy},
         {},
         {e9, lossy},
         "known " + e9 + " | returning  | new  | vanished  | kept  | unlisted  | superseded " +
             lossy + " | renames  | tracked 2"},
        {"no rows yet",
         {"a", "b"},
         {},
         {},
         "known  | returning  | new a,b | vanished  | kept  | unlisted  | superseded  | renames  "
         "| tracked 0"},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the others; c.what tells which
    // one it was.
    for (const auto& c : cases)
        EXPECT_EQ(findings(folder_of(c.files, c.unlisted), rows_of(c.rows)), c.expected) << c.what;
}

// At the size where the index grows many times and keys share long prefixes: every file and
// every row is found in its class, and the plan reads what it should.
TEST(SortFiles, ThousandsOfFilesInManyFolders) {
    std::vector<std::string> files, stored;
    for (int i = 0; i < 3000; ++i) {
        const std::string key =
            "photos/2024/" + std::to_string(i % 40) + "/IMG_" + std::to_string(i);
        files.push_back(key);
        if (i % 3 != 0) stored.push_back(key);  // 2,000 known, 1,000 new
    }
    // These rows have no file in the inventory and must come out as vanished. The 300 below are
    // already away, so they are kept and stay out of tracked: 2000 + 500 = 2500.
    for (int i = 0; i < 500; ++i) stored.push_back("gone/" + std::to_string(i));
    for (int i = 0; i < 300; ++i) stored.push_back("away/" + std::to_string(i) + "~");
    const Inventory inventory = folder_of(files);
    const Fingerprints rows = rows_of(stored);
    // 2000 + 500 + 300 rows, so none was lost or merged while they were added.
    ASSERT_EQ(rows.size(), 2800u);

    const SortedFiles f = sort_files(inventory, rows);
    EXPECT_EQ(f.known.size(), 2000u);
    EXPECT_EQ(f.fresh.size(), 1000u);
    EXPECT_EQ(f.vanished.size(), 500u);
    EXPECT_EQ(f.kept.size(), 300u);
    EXPECT_EQ(f.tracked, 2500);
    for (const KnownFile& k : f.known) {
        // Counts alone would still agree if files were paired with each other's rows, so each pair
        // is compared by key.
        EXPECT_EQ(k.stored->key, k.entry->rel_path);
        EXPECT_FALSE(k.renamed());
    }
    for (const FileEntry* e : f.fresh) EXPECT_EQ(rows.find(e->rel_path), nullptr) << e->rel_path;

    const ReadPlan check = plan_check_reads(f, rows);
    EXPECT_EQ(static_cast<std::int64_t>(check.rereads.size()), sample_size(2000));
    // New files have a limit per check, while the full plan below takes all 1000 of them.
    EXPECT_EQ(static_cast<std::int64_t>(check.fresh.size()),
              std::min<std::int64_t>(1000, kNewFilesPerCheck));
    const ReadPlan full = plan_full_reads(f, rows, now_instant());
    EXPECT_EQ(full.rereads.size(), 2000u);
    EXPECT_EQ(full.fresh.size(), 1000u);
    EXPECT_EQ(full.read_before, 0);
}

// Known files whose date or size changed are read before the sample, up to their share of a
// check, and never twice; a full verification reads every one of them first.
TEST(SortFiles, FilesWhoseDateOrSizeChangedAreReadFirst) {
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back("docs/" + std::to_string(i));
    Inventory inventory = folder_of(keys);
    // The remainders 0 and 1 never meet, so no file is altered twice over: 5000 / 5 = 1000 new
    // dates, and 200 new sizes among the files from 4000 on, 1200 in all.
    for (std::size_t i = 0; i < inventory.files.size(); ++i) {
        if (i % 5 == 0) inventory.files[i].mtime = Instant{1'700'000'000, 0};   // 1000 new dates
        if (i < 8000 && i % 5 == 1 && i >= 4000) inventory.files[i].size = 11;  // 200 new sizes
    }
    const Fingerprints rows = rows_of(keys);
    const SortedFiles f = sort_files(inventory, rows);
    const ReadPlan check = plan_check_reads(f, rows);
    EXPECT_EQ(check.altered.size(), 1200u);
    // The sample is sized by all 5000 known files, not by the 3800 left unaltered, and comes on
    // top of the altered ones.
    EXPECT_EQ(static_cast<std::int64_t>(check.rereads.size()), sample_size(5000));
    for (const KnownFile* k : check.rereads) EXPECT_FALSE(k->altered()) << k->entry->rel_path;
    EXPECT_EQ(planned_reads(check).files_planned, 1200 + sample_size(5000));
    const ReadPlan full = plan_full_reads(f, rows, now_instant());
    EXPECT_EQ(full.altered.size(), 1200u);
    // 5000 - 1200 = 3800: in a full verification the two lists together hold each known file once.
    EXPECT_EQ(full.rereads.size(), 3800u);

    // Beyond the share of a check, the rest wait for the next ones; the sample still comes.
    for (auto& e : inventory.files) e.mtime = Instant{1'700'000'000, 0};
    // Sorted again because the dates have changed since the first sort.
    const SortedFiles all = sort_files(inventory, rows);
    const ReadPlan capped = plan_check_reads(all, rows);
    EXPECT_EQ(static_cast<std::int64_t>(capped.altered.size()), kAlteredFilesPerCheck);
    // Every known file is altered now, so the sample can only be drawn from altered files, and it
    // must still have its full size.
    EXPECT_EQ(static_cast<std::int64_t>(capped.rereads.size()), sample_size(5000));
    EXPECT_EQ(date_changed_since(all, std::nullopt).size(), 5000u);
    // The bound is strict: a date equal to the given moment is not later than it, while one second
    // earlier lets all 5000 through. With no moment given, every changed date counts.
    EXPECT_EQ(date_changed_since(all, Instant{1'700'000'000, 0}).size(), 0u);
    EXPECT_EQ(date_changed_since(all, Instant{1'699'999'999, 0}).size(), 5000u);
}

}  // namespace
}  // namespace talmira
