/*
 * Holds the records to their text forms, which are read with two tolerances: an unknown word from
 * the database falls back to a default, while the JSON of a new backup is refused with an error
 * that names the trouble. JSON going out is compared as text, so a change in key order, nulls or
 * escapes fails a test. JSON coming in passes parse_json_strict and then new_backup_from_json, and
 * either may refuse it. New ids are checked for their form and for repeats.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/ids.h"
#include "core/records.h"
#include "core/wire.h"

namespace talmira {
namespace {

TEST(Records, DatabaseTextIsReadLeniently) {
    EXPECT_EQ(schedule_from_db_text("weekly"), Schedule::weekly);
    EXPECT_EQ(schedule_from_db_text("monthly"), Schedule::monthly);
    // The match is exact: "Weekly" is as unknown as "yearly", and both become daily instead of an
    // error.
    for (const char* t : {"daily", "", "Weekly", "yearly"})
        EXPECT_EQ(schedule_from_db_text(t), Schedule::daily) << t;
    EXPECT_EQ(status_from_db_text("ok"), CheckStatus::ok);
    EXPECT_EQ(status_from_db_text("warning"), CheckStatus::warning);
    EXPECT_EQ(status_from_db_text("error"), CheckStatus::error);
    // The word "pending" gives the same value as an unknown one, so after reading the two cannot
    // be told apart.
    for (const char* t : {"OK", "", "pending", "broken"})
        EXPECT_EQ(status_from_db_text(t), CheckStatus::pending) << t;
}

// The eight keys of the first version in their order, then the patterns of files left out,
// the ping address and how its last delivery went, and the last check's reasons.
TEST(Wire, BackupHasItsKeysInOrderWithNulls) {
    // Filled by position up to the exclude patterns; the keys after them show the defaults of the
    // fields left out. A field inserted earlier in Backup would shift these values.
    Backup b{"id-1",
             "Архив «Фото»",
             "D:\\Backups",
             Schedule::weekly,
             "2024-11-05T08:30:00+00:00",
             std::nullopt,
             CheckStatus::pending,
             std::nullopt,
             {"Thumbs.db", "*.tmp"}};
    EXPECT_EQ(dump_compact(to_json(b)),
              R"({"id":"id-1","name":"Архив «Фото»","path":"D:\\Backups","schedule":"weekly",)"
              R"("created_at":"2024-11-05T08:30:00+00:00","last_check_at":null,)"
              R"("last_status":"pending","last_message":null,"exclude":["Thumbs.db","*.tmp"],)"
              R"("ping_url":"","ping_failure":null,"last_reasons":[],"append_only":false})");
    b.ping_url = "https://hc-ping.com/x";
    b.ping_failure = "Отметка для hc-ping.com не доставлена: сервер ответил кодом 500";
    // Given in the opposite order to the one expected below: the set decides the order of the
    // words, not the caller.
    b.last_reasons = {Reason::files_vanished, Reason::stale};
    b.append_only = true;
    EXPECT_TRUE(dump_compact(to_json(b))
                    .ends_with(R"("ping_url":"https://hc-ping.com/x","ping_failure":"Отметка для )"
                               R"(hc-ping.com не доставлена: сервер ответил кодом 500",)"
                               R"("last_reasons":["stale","files_vanished"],"append_only":true})"));
    EXPECT_EQ(dump_compact(to_json(std::vector<Backup>{})), "[]");
}

// The eleven keys of the first version in their order, then the unreadable and moved counts
// and the reasons.
TEST(Wire, CheckRunHasItsKeysInOrder) {
    // Every number is different, so two swapped counts show, and the negative ones must pass
    // through unclamped. The last four keys come from defaults.
    CheckRun r{-7,
               "b",
               "s",
               "f",
               CheckStatus::error,
               "line \"one\"\nline two\t\x01",
               10,
               5,
               1,
               -2,
               "n",
               3,
               4,
               {Reason::device_errors, Reason::content_changed}};
    EXPECT_EQ(dump_compact(to_json(std::vector<CheckRun>{r})),
              R"([{"id":-7,"backup_id":"b","started_at":"s","finished_at":"f","status":"error",)"
              R"("message":"line \"one\"\nline two\t\u0001","files_scanned":10,)"
              R"("files_sampled":5,"files_changed_unexpectedly":1,"files_missing":-2,)"
              R"("newest_file_at":"n","files_unreadable":3,"files_moved":4,)"
              R"("reasons":["content_changed","device_errors"],"kind":"check","files_healed":0,)"
              R"("files_date_changed":null,"files_encrypted":0}])");
}

TEST(Wire, MessageSurvivesARoundTrip) {
    const std::string message = "пропало \"3\" из 10;\r\n\\ конец";
    CheckRun r{1, "b", "s", "f", CheckStatus::warning, message, 0, 0, 0, 0, std::nullopt};
    auto parsed = parse_json_strict(dump_compact(to_json(r)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["message"].get<std::string>(), message);
}

// The byte FF occurs nowhere in valid UTF-8; it becomes U+FFFD, the three bytes EF BF BD, and the
// start of the name is kept.
TEST(Wire, InvalidUtf8FromADamagedFileIsReplacedNotFatal) {
    Backup b;
    b.name = "bad\xff";
    EXPECT_NE(dump_compact(to_json(b)).find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(Wire, NewBackupIsReadStrictly) {
    // The error column holds a fragment to look for, not the whole message. Empty strings, an
    // extra key and an array in the order name, path, schedule are accepted; a wrong type, a null,
    // a repeated key or a schedule in another case is not.
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"name":"","path":"","schedule":"daily"})", nullptr},
        {R"({"name":"N","path":"P","schedule":"monthly","extra":1})", nullptr},
        {R"(["N","P","weekly"])", nullptr},
        {R"({"path":"P","schedule":"daily"})", "missing field `name`"},
        {R"({"name":"N","schedule":"daily"})", "missing field `path`"},
        {R"({"name":"N","path":"P"})", "missing field `schedule`"},
        {R"({"name":1,"path":"P","schedule":"daily"})", "`name`"},
        {R"({"name":"N","path":null,"schedule":"daily"})", "`path`"},
        {R"({"name":"N","path":"P","schedule":"Daily"})", "`Daily`"},
        {R"({"name":"N","path":"P","schedule":"yearly"})", "`yearly`"},
        {R"({"name":"N","name":"M","path":"P","schedule":"daily"})", "duplicate field `name`"},
        {R"(["N","P"])", "invalid length 2"},
        {R"("N")", "expected an object"},
    };
    for (const auto& c : cases) {
        auto json = parse_json_strict(c.json);
        std::expected<NewBackup, std::string> nb =
            json ? new_backup_from_json(*json) : std::unexpected(json.error());
        if (!c.error) {
            EXPECT_TRUE(nb) << c.json << ": " << nb.error();
        } else {
            ASSERT_FALSE(nb) << c.json;
            EXPECT_NE(nb.error().find(c.error), std::string::npos) << c.json << ": " << nb.error();
        }
    }
    // Spaces and the closing slash stay: reading neither trims nor tidies what was entered.
    auto exact = new_backup_from_json(
        *parse_json_strict(R"({"name":" a ","path":"/x/","schedule":"weekly"})"));
    EXPECT_EQ(*exact, (NewBackup{" a ", "/x/", Schedule::weekly}));
}

TEST(Ids, AreVersion4UuidsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_backup_id();
        ASSERT_TRUE(id) << id.error();
        // Asserted, not expected, because the fixed positions below could be out of range in a
        // shorter string.
        ASSERT_EQ(id->size(), 36u);
        for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[p], '-');
        EXPECT_EQ((*id)[14], '4');
        // The variant bits 10 begin this digit, which leaves 1000 to 1011 in binary: 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos);
        EXPECT_TRUE(seen.insert(*id).second);
    }
}

}  // namespace
}  // namespace talmira
