// --json prints the app's own records: the same keys in the same order, the same kinds of
// values, as the record types write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/records.h"
#include "core/wire.h"

namespace talmira::testing {
namespace {

// Checks what talmira-cli prints with --json against the C++ record types, then follows one
// scenario through the commands. The shape helpers compare a printed object with a
// default-constructed record turned into JSON: first the key sequence, then the kind of each
// value. The test carries two backups through adding, listing, checking, verifying and removal,
// and compares a record printed by one command with what a later command returns for it. Its steps
// share one database, so their order matters: ids and records taken early are the expected values
// further down.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// `value` has the keys of `model`, in its order, each with a value of the same kind; a key
// the empty record leaves null holds null, a text or a count.
void expect_shape(const Json& value, const Json& model) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(value.is_object()) << value.dump();
    EXPECT_EQ(keys_of(value), keys_of(model)) << value.dump();
    for (const auto& [key, expected] : model.items()) {
        // A missing key has already failed the key comparison above. Skipping it keeps at() from
        // throwing, so the remaining keys are still compared.
        if (!value.contains(key)) continue;
        const auto& got = value.at(key);
        // A null in the empty record tells nothing about the type the field has once filled, so
        // the kinds such a field may hold are listed here.
        if (expected.is_null()) {
            EXPECT_TRUE(got.is_null() || got.is_string() || got.is_number_integer())
                << key << " in " << value.dump();
        } else {
            EXPECT_EQ(json_type_name(got), json_type_name(expected))
                << key << " in " << value.dump();
        }
    }
}

// The model is built from the record type itself, so a field added to Backup and its to_json is
// expected here without editing the test.
void expect_backup(const Json& value) {
    expect_shape(value, to_json(Backup{}));
}

void expect_check(const Json& value) {
    expect_shape(value, to_json(CheckRun{}));
}

class CliJson : public CliTest {};

TEST_F(CliJson, RecordsHaveTheAppsShapes) {
    const auto folder = tmp.path() / "Документы"_p;
    write_files(folder, 10);
    const auto added = json({"add", path_to_utf8(folder), "--name", "Документы"});
    expect_backup(added);
    EXPECT_EQ(added.value("name", ""), "Документы");
    EXPECT_EQ(added.value("schedule", ""), "daily");
    // Compares the folder the path leads to, not its spelling; equivalent() needs the folder to
    // exist.
    EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(added.value("path", "")), folder));
    const std::string id = added.value("id", "");

    const auto other = tmp.path() / "Почта"_p;
    write_files(other, 2);
    const auto weekly = json({"add", path_to_utf8(other), "--name", "Почта", "--period", "weekly"});
    expect_backup(weekly);
    EXPECT_EQ(weekly.value("schedule", ""), "weekly");

    // Options stand before or after the command alike.
    const auto listed = json({"list"});
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& b : listed) expect_backup(b);
    // Two separate runs compared as raw text, so spacing and key order count too. Nothing may
    // change the database between them.
    EXPECT_EQ(run_cli(with_db({"--json", "list"})).out, run_cli(with_db({"list", "--json"})).out);

    const auto checked = json({"check", id});
    ASSERT_TRUE(checked.is_array());
    ASSERT_EQ(checked.size(), 1u);
    expect_check(checked[0]);
    EXPECT_EQ(checked[0].value("backup_id", ""), id);
    EXPECT_EQ(checked[0].value("status", ""), "ok");
    EXPECT_EQ(checked[0].value("files_scanned", 0), 10);
    // What check prints is the record history keeps.
    auto checks = history(id);
    ASSERT_TRUE(checks.is_array());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0], checked[0]);

    // One file gone and one moved: a check that names files of two kinds.
    std::filesystem::remove(folder / "файл-10.dat"_p);
    std::filesystem::create_directories(folder / "подпапка"_p);
    // The rename keeps the file's content under a new path, which the next check has to report as
    // one move, not as a loss and an addition.
    std::filesystem::rename(folder / "файл-11.dat"_p, folder / "подпапка"_p / "перенесён.dat"_p);
    const auto second = json({"check", "Документы"});
    ASSERT_EQ(second.size(), 1u);
    expect_check(second[0]);
    EXPECT_EQ(second[0].value("files_missing", 0), 1);
    EXPECT_EQ(second[0].value("files_moved", 0), 1);
    // The default's type decides what value() returns: std::int64_t{0} keeps the id 64-bit, where
    // a plain 0 would make it an int.
    const auto check_id = second[0].value("id", std::int64_t{0});

    const auto files = json({"files", std::to_string(check_id)});
    ASSERT_TRUE(files.is_object());
    EXPECT_EQ(keys_of(files),
              (std::vector<std::string>{"check_id", "backup_id", "backup_name", "kind",
                                        "finished_at", "reasons", "files"}));
    EXPECT_EQ(files.value("check_id", std::int64_t{0}), check_id);
    EXPECT_EQ(files.value("backup_id", ""), id);
    EXPECT_EQ(files.value("backup_name", ""), "Документы");
    EXPECT_EQ(files.value("kind", ""), "check");
    EXPECT_EQ(files.value("finished_at", ""), second[0].value("finished_at", ""));
    std::set<std::string> kinds;
    for (const auto& kind : files.at("files")) {
        ASSERT_TRUE(kind.is_object());
        const std::string name = kind.value("kind", "");
        kinds.insert(name);
        const auto keys = keys_of(kind);
        // Two kinds carry a fourth list: "from" for moved and healed files, "repairs" for changed
        // ones. Any other kind must have exactly the three common keys.
        EXPECT_EQ(keys, name == "moved" || name == "healed"
                            ? (std::vector<std::string>{"kind", "total", "paths", "from"})
                        : name == "changed"
                            ? (std::vector<std::string>{"kind", "total", "paths", "repairs"})
                            : (std::vector<std::string>{"kind", "total", "paths"}));
        EXPECT_TRUE(kind.at("total").is_number_integer());
        for (const auto& p : kind.at("paths")) EXPECT_TRUE(p.is_string());
    }
    // The loop below passes silently over a kind that is absent, so the presence of both is
    // checked here. Further kinds are allowed.
    EXPECT_TRUE(kinds.contains("missing") && kinds.contains("moved")) << files.dump();
    for (const auto& kind : files.at("files")) {
        if (kind.value("kind", "") == "missing") {
            EXPECT_EQ(kind.at("paths"), Json::parse(R"(["файл-10.dat"])"));
        }
        if (kind.value("kind", "") == "moved") {
            ASSERT_EQ(kind.at("paths").size(), 1u);
            // Only the file name is looked for, so the subfolder and the separator before it don't
            // matter.
            EXPECT_NE(kind.at("paths")[0].get<std::string>().find("перенесён.dat"),
                      std::string::npos);
            EXPECT_EQ(kind.at("from"), Json::parse(R"(["файл-11.dat"])"));
        }
    }
    // The same check as plain text, matched by fragments: a heading with its total, then the
    // paths, a move being written as new path ← old path.
    const auto listing = cli({"files", std::to_string(check_id)});
    EXPECT_EQ(listing.code, 0);
    EXPECT_NE(listing.out.find("Пропали (1):\n  файл-10.dat\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Перемещены (1):\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("перенесён.dat ← файл-11.dat\n"), std::string::npos) << listing.out;

    // A full verification is one run: one record, not a list.
    const auto verified = json({"verify", id});
    expect_check(verified);
    EXPECT_EQ(verified.value("backup_id", ""), id);
    const auto latest = json({"history", id, "--limit", "2"});
    // Three runs are recorded by now: two checks and the verification. The limit of 2 drops the
    // first check, and the newest comes first.
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0], verified);
    EXPECT_EQ(latest[1], second[0]);

    // Both were checked today: nothing is due, and the list of records made is empty.
    const auto weekly_id = weekly.value("id", "");
    // This is the weekly backup's first check in the test; it has to come before --due is asked,
    // or that backup would not have been checked at all.
    EXPECT_EQ(json({"check", weekly_id}).size(), 1u);
    EXPECT_EQ(json({"check", "--due"}), Json::array());
    const auto none_due = cli({"check", "--due"});
    EXPECT_EQ(none_due.code, 0);
    EXPECT_EQ(none_due.out, "Ни один бэкап не ждёт проверки\n");

    const auto removed = json({"remove", id, "--yes"});
    expect_backup(removed);
    EXPECT_EQ(removed.value("id", ""), id);
    // The removed record still carries the outcome of its last run, which was the full
    // verification.
    EXPECT_EQ(removed.value("last_status", ""), verified.value("status", ""));
    const auto left = json({"list"});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].value("id", ""), weekly_id);
    // The history goes with the backup: its id and the id of its earlier check, both accepted
    // above, are now refused with status 64.
    expect_refusal(cli({"history", id}), 64);
    expect_refusal(cli({"files", std::to_string(check_id)}), 64);
}

}  // namespace
}  // namespace talmira::testing
