// Waves of changes through real checks of real folders: an update of a few files is quiet; a
// wave of rewrites is a warning that says what the files' content became, and their previous
// fingerprints are kept; in a backup whose files are only added, any change is a problem that
// can be healed or accepted. The folder holds files of several kinds with real headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/change_history.h"
#include "core/check_verdict.h"
#include "core/commands.h"
#include "core/hashing.h"
#include "core/heal.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::CheckFixture;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

std::string russian_text(int seed, std::size_t n) {
    std::string out;
    for (int line = 0; out.size() < n; ++line)
        out += "Строка " + std::to_string(line) + " документа " + std::to_string(seed) +
               ": отчёт о продажах за квартал, всё сходится.\n";
    return out;
}

std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A ZIP archive of one stored entry, as an archiver writes it: local header, data, central
// directory, end record.
std::string zip_of(std::string_view name, std::string_view data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint32_t crc = crc32(data);
    std::string out;
    const auto common = [&] {
        put16(out, 20);  // version needed
        put16(out, 0);   // flags
        put16(out, 0);   // stored
        put16(out, 0);   // time
        put16(out, 0x5821);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);  // extra
    };
    put32(out, 0x04034b50);
    common();
    out += name;
    out += data;
    const auto directory = static_cast<std::uint32_t>(out.size());
    put32(out, 0x02014b50);
    put16(out, 20);  // made by
    common();
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, 0);  // offset of the local header
    out += name;
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, directory_size);
    put32(out, directory);
    put16(out, 0);
    return out;
}

std::string pdf_of(int seed) {
    return "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" +
           russian_text(seed, 6000) + "%%EOF\n";
}

// A JPEG's scan data is as random as the test can tell: media like it never counts as
// having become encrypted.
std::string jpeg_of(int seed) {
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
           random_bytes(8192, static_cast<std::uint64_t>(seed));
}

// What ransomware leaves: the file's bytes through `openssl enc`, salt header and all. Where
// there is no openssl program (the Windows build), the same shape from a generator whose
// output passes the same tests.
std::string encrypted(const fs::path& file, int seed) {
#if !defined(_WIN32)
    const fs::path out = file.string() + ".enc";
    // A salt of its own per file, given, so that every run of the test sees the same bytes.
    char salt[17];
    std::snprintf(salt, sizeof salt, "%016x", static_cast<unsigned>(seed) * 2654435761u);
    const std::string command = "openssl enc -aes-256-cbc -pbkdf2 -pass pass:wave -S " +
                                std::string(salt) + " -in '" + file.string() + "' -out '" +
                                out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) {
        std::string bytes = read_bytes(out);
        fs::remove(out);
        return bytes;
    }
#endif
    const std::size_t size = (fs::file_size(file) / 16 + 1) * 16;
    return "Salted__" + random_bytes(8 + size, static_cast<std::uint64_t>(seed) + 1000);
}

class WaveTest : public ::testing::Test, public CheckFixture {
  protected:
    static constexpr int kFiles = 500;
    const std::int64_t before = now_instant().seconds - 3600;
    // Later than any check's start: a date changed since the check before.
    std::int64_t later() const { return now_instant().seconds + 5; }

    static std::string rel(int i) { return "docs/" + std::to_string(1000 + i) + ext(i); }
    // Two in five are archives, one a PDF, one a photo, one a text.
    static std::string ext(int i) {
        switch (i % 5) {
            case 0:
            case 1:
                return ".zip";
            case 2:
                return ".pdf";
            case 3:
                return ".jpg";
            default:
                return ".txt";
        }
    }
    static std::string content(int i, int version) {
        const int seed = i * 10 + version;
        switch (i % 5) {
            case 0:
            case 1:
                return zip_of("report.txt", russian_text(seed, 6000));
            case 2:
                return pdf_of(seed);
            case 3:
                return jpeg_of(seed);
            default:
                return russian_text(seed, 6000);
        }
    }

    // The backup with every file fingerprinted by a first check.
    void make(const std::string& id = "b1", bool append_only = false) {
        for (int i = 0; i < kFiles; ++i) write(rel(i), content(i, 0), before);
        add_backup(folder.string(), Schedule::daily, id);
        if (append_only) exec("UPDATE backups SET append_only = 1 WHERE id = '" + id + "'");
        ASSERT_TRUE(check(id));
        ASSERT_EQ(last_run(id).status, CheckStatus::ok) << last_run(id).message;
    }

    void encrypt(int i) {
        const auto p = folder / rel(i);
        write(rel(i), encrypted(p, i), later());
    }

    std::int64_t count(const std::string& where) {
        return std::stoll(scalar("SELECT count(*) FROM file_hashes WHERE " + where));
    }

    Json group(std::int64_t check_id, const std::string& kind) {
        const Json all = get_check_files(db, check_id).value();
        for (const auto& g : all["files"])
            if (g["kind"] == kind) return g;
        return {};
    }

    // The fingerprint of `bytes`, as a check stores it.
    std::string hash_of(const std::string& bytes) {
        const fs::path p = tmp / "hashed";
        std::ofstream(p, std::ios::binary) << bytes;
        return hash_file(p).value();
    }

    Backup backup(const std::string& id = "b1") {
        auto g = db.lock().value();
        return load_backup(g, id).value().value();
    }
};

TEST_F(WaveTest, AnUpdateOfAFewFilesIsQuietAndCounted) {
    make();
    for (int i = 0; i < kFiles; i += 33) write(rel(i), content(i, 1), later());  // 16 files, 3 %
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::ok) << run.message;
    EXPECT_EQ(scalar("SELECT files_date_changed FROM checks ORDER BY id DESC LIMIT 1"), "16");
    EXPECT_EQ(scalar("SELECT files_known FROM checks ORDER BY id DESC LIMIT 1"), "500");
    // The update is the new baseline; nothing is kept from before it.
    EXPECT_EQ(scalar("SELECT hash FROM file_hashes WHERE rel_path = '" + rel(33) + "'"),
              hash_of(content(33, 1)));
    EXPECT_EQ(count("previous_hash IS NOT NULL OR replaced_at IS NOT NULL"), 0);
}

TEST_F(WaveTest, FilesRewrittenAsEncryptedAreAWaveThatKeepsTheirFingerprints) {
    make();
    // 200 files (40 %): every archive of one kind and every photo. The archives were of a known
    // kind and now look random; the photos looked random already.
    std::vector<std::string> hit;
    for (int i = 0; i < kFiles; ++i)
        if (i % 5 == 0 || i % 5 == 3) {
            encrypt(i);
            hit.push_back(rel(i));
        }
    announcer.clear();
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::warning);
    EXPECT_EQ(run.message,
              "Изменилось необычно много файлов: 200 из 500 (40 %), у 100 из них содержимое "
              "стало похоже на зашифрованное — если вы их не меняли, отключите диск с бэкапом и "
              "проверьте компьютер антивирусом (прежние отпечатки файлов сохранены)");
    EXPECT_EQ(backup().last_reasons, (Reasons{Reason::mass_change, Reason::looks_encrypted}));
    ASSERT_EQ(announcer.notifications.size(), 1u);

    // Every file of the wave keeps the fingerprint it had before.
    EXPECT_EQ(count("previous_hash IS NOT NULL"), 200);
    EXPECT_EQ(count("replaced_at IS NOT NULL"), 200);
    EXPECT_EQ(scalar("SELECT previous_hash FROM file_hashes WHERE rel_path = '" + rel(0) + "'"),
              hash_of(content(0, 0)));
    // The files are named: all that changed, and those that look encrypted.
    const Json replaced = group(run.id, "replaced");
    EXPECT_EQ(replaced["total"], 200);
    EXPECT_EQ(replaced["paths"].size(), 200u);
    EXPECT_EQ(replaced["paths"][0], rel(0));
    const Json encrypted_group = group(run.id, "encrypted");
    EXPECT_EQ(encrypted_group["total"], 100);
    for (const auto& p : encrypted_group["paths"])
        EXPECT_TRUE(p.get<std::string>().ends_with(".zip")) << p;

    // The next check finds nothing new, and the kept fingerprints stay.
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_EQ(count("previous_hash IS NOT NULL"), 200);

    // Kept for 90 days, then let go.
    exec("UPDATE file_hashes SET replaced_at = '2020-01-01T00:00:00+00:00'");
    ASSERT_TRUE(check());
    EXPECT_EQ(count("previous_hash IS NOT NULL OR replaced_at IS NOT NULL"), 0);
}

TEST_F(WaveTest, ArchivesRepackedAreAWaveWithNothingEncrypted) {
    make();
    for (int i = 0; i < kFiles; ++i)
        if (i % 5 <= 1) write(rel(i), zip_of("report-v2.txt", russian_text(i + 7, 6500)), later());
    ASSERT_TRUE(check());
    const CheckRun run = last_run();
    EXPECT_EQ(run.status, CheckStatus::warning);
    EXPECT_EQ(run.message,
              "Изменилось необычно много файлов: 200 из 500 (40 %) — если вы их не меняли, "
              "отключите диск с бэкапом и проверьте компьютер антивирусом (прежние отпечатки "
              "файлов сохранены)");
    EXPECT_EQ(backup().last_reasons, Reasons{Reason::mass_change});
    EXPECT_EQ(group(run.id, "encrypted")["total"], 0);
    EXPECT_EQ(count("previous_hash IS NOT NULL"), 200);
}

TEST_F(WaveTest, AFewFilesTurnedEncryptedAreWorthAWarningOfTheirOwn) {
    make();
    // Of the archives and texts, which were of a known kind: 9 are not yet a warning, 12 are.
    std::vector<int> known_kind;
    for (int i = 0; i < kFiles; ++i)
        if (i % 5 == 0 || i % 5 == 4) known_kind.push_back(i);
    for (int n = 0; n < 9; ++n) encrypt(known_kind[n]);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::ok) << last_run().message;
    EXPECT_EQ(scalar("SELECT files_encrypted FROM checks ORDER BY id DESC LIMIT 1"), "9");
    // Kept all the same: a file that turned encrypted keeps what it was.
    EXPECT_EQ(count("previous_hash IS NOT NULL"), 9);

    for (int n = 9; n < 21; ++n) encrypt(known_kind[n]);
    ASSERT_TRUE(check());
    EXPECT_EQ(last_run().status, CheckStatus::warning);
    EXPECT_EQ(last_run().message,
              "У 12 изменённых файлов содержимое стало похоже на зашифрованное — если вы их не "
              "меняли, отключите диск с бэкапом и проверьте компьютер антивирусом (прежние "
              "отпечатки файлов сохранены)");
    EXPECT_EQ(count("previous_hash IS NOT NULL"), 21);
}

// Without counts of earlier checks (the first check after the upgrade) a wave is judged by its
// share alone; with them, against the largest share they saw.
TEST_F(WaveTest, AWaveIsJudgedAgainstTheHistoryWhenThereIsOne) {
    const struct {
        const char* history;  // what the earlier checks counted
        std::optional<std::int64_t> changed, known;
        bool warned;
    } cases[] = {
        {"no counts", std::nullopt, std::nullopt, true},
        {"a fifth of the files changed at an earlier check", 100, 500, false},
        {"a twentieth", 25, 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.history);
        CheckFixture f;
        for (int i = 0; i < kFiles; ++i) f.write(rel(i), content(i, 0), before);
        f.add_backup(f.folder.string());
        ASSERT_TRUE(f.check());
        if (c.changed)
            f.exec("UPDATE checks SET files_date_changed = " + std::to_string(*c.changed) +
                   ", files_known = " + std::to_string(*c.known));
        else
            f.exec("UPDATE checks SET files_date_changed = NULL, files_known = NULL");
        for (int i = 0; i < 150; ++i) f.write(rel(i), content(i, 1), later());  // 30 %
        ASSERT_TRUE(f.check());
        const CheckRun run = f.last_run();
        EXPECT_EQ(run.status, c.warned ? CheckStatus::warning : CheckStatus::ok) << run.message;
        EXPECT_EQ(run.message.starts_with("Изменилось необычно много файлов: 150 из 500 (30 %)"),
                  c.warned);
    }
}

// A backup whose files are only added: a file rewritten with a new date is a problem, named,
// and put right from the other copy or accepted.
TEST_F(WaveTest, AChangeInABackupWhoseFilesAreOnlyAddedIsAProblem) {
    const fs::path copy = tmp / "copy";
    for (int i = 0; i < 60; ++i) {
        write(rel(i), content(i, 0), before);
        fs::create_directories((copy / rel(i)).parent_path());
        std::ofstream(copy / rel(i), std::ios::binary) << content(i, 0);
    }
    add_backup(folder.string(), Schedule::daily, "a", "Архив");
    exec("UPDATE backups SET append_only = 1 WHERE id = 'a'");
    add_backup(copy.string(), Schedule::daily, "c", "Копия");
    ASSERT_TRUE(check("a"));
    ASSERT_TRUE(check("c"));
    const std::string good = content(2, 0);

    write(rel(2), content(2, 1), later());
    ASSERT_TRUE(check("a"));
    CheckRun run = last_run("a");
    EXPECT_EQ(run.status, CheckStatus::error);
    EXPECT_EQ(run.message,
              "1 файл изменился, хотя в этом бэкапе файлы только добавляются; можно "
              "восстановить из копий: 1 из 1");
    EXPECT_EQ(backup("a").last_reasons, Reasons{Reason::append_only_changed});
    EXPECT_EQ(group(run.id, "changed")["paths"], Json::array({rel(2)}));
    // Reported again at the next check: its good fingerprint is kept, whatever the date says.
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").files_changed_unexpectedly, 1);

    auto healed = runner.run(RunKind::heal, "a", HealRequest{});
    ASSERT_TRUE(healed) << healed.error().message;
    ASSERT_TRUE(healed->heal);
    EXPECT_EQ(healed->heal->healed.size(), 1u);
    EXPECT_EQ(read_bytes(folder / rel(2)), good);
    EXPECT_EQ(backup("a").last_status, CheckStatus::ok);
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").status, CheckStatus::ok) << last_run("a").message;

    // Two files changed and accepted: the content found becomes the good one.
    write(rel(3), content(3, 1), later());
    write(rel(4), content(4, 1), later());
    ASSERT_TRUE(check("a"));
    EXPECT_TRUE(last_run("a").message.starts_with(
        "2 файла изменились, хотя в этом бэкапе файлы только добавляются"))
        << last_run("a").message;
    ASSERT_TRUE(runner.run(RunKind::accept, "a"));
    EXPECT_EQ(backup("a").last_status, CheckStatus::ok);
    ASSERT_TRUE(check("a"));
    EXPECT_EQ(last_run("a").status, CheckStatus::ok) << last_run("a").message;

    // The same rewrite in a backup of the other kind is an update.
    std::ofstream(copy / rel(5), std::ios::binary) << content(5, 1);
    set_mtime(copy / rel(5), later());
    ASSERT_TRUE(check("c"));
    EXPECT_EQ(last_run("c").status, CheckStatus::ok) << last_run("c").message;
}

// The history a wave is judged by, from a table of earlier entries: the last ten checks that
// looked at the folder, their largest share, the start of the latest.
TEST(ChangeHistory, IsReadFromTheLastChecksThatLookedAtTheFolder) {
    CheckFixture f;
    f.add_backup(f.folder.string());
    const struct {
        const char* started_at;
        const char* kind;
        std::int64_t scanned;
        std::optional<std::int64_t> changed, known;
    } entries[] = {
        {"2026-01-01T00:00:00+00:00", "check", 100, 90, 100},  // the eleventh back: too old
        {"2026-01-02T00:00:00+00:00", "check", 100, 10, 100},
        {"2026-01-03T00:00:00+00:00", "check", 100, std::nullopt, std::nullopt},
        {"2026-01-04T00:00:00+00:00", "check", 100, 20, 200},
        {"2026-01-05T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-06T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-07T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-08T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-09T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-10T00:00:00+00:00", "heal", 0, 50, 100},  // not a check
        {"2026-01-11T00:00:00+00:00", "check", 100, 5, 100},
        {"2026-01-12T00:00:00+00:00", "check", 100, 12, 100},
        {"2026-01-13T00:00:00+00:00", "check", 0, 0, 0},  // the folder was not there
    };
    for (const auto& e : entries) {
        const auto number = [](std::optional<std::int64_t> v) {
            return v ? std::to_string(*v) : std::string("NULL");
        };
        f.exec(
            std::string("INSERT INTO checks (backup_id, started_at, finished_at, status, "
                        "message, files_scanned, files_sampled, files_changed_unexpectedly, "
                        "files_missing, kind, files_date_changed, files_known) VALUES ('b1', '") +
            e.started_at + "', '" + e.started_at + "', 'ok', '', " + std::to_string(e.scanned) +
            ", 0, 0, 0, '" + e.kind + "', " + number(e.changed) + ", " + number(e.known) + ")");
    }
    auto g = f.db.lock().value();
    const ChangeHistory h = load_change_history(g, "b1").value();
    ASSERT_TRUE(h.previous_start);
    EXPECT_EQ(format_rfc3339(*h.previous_start), "2026-01-12T00:00:00+00:00");
    ASSERT_TRUE(h.usual_share);
    EXPECT_DOUBLE_EQ(*h.usual_share, 0.12);

    const ChangeHistory none = load_change_history(g, "no such backup").value();
    EXPECT_FALSE(none.previous_start);
    EXPECT_FALSE(none.usual_share);
}

TEST(MassChange, IsAboveAQuarterAboveThreeTimesTheUsualAndAtLeastFiftyFiles) {
    const struct {
        std::int64_t changed, known;
        std::optional<double> usual;
        bool wave;
    } cases[] =
        {
            {49, 100, std::nullopt, false},  // too few files
            {50, 100, std::nullopt, true},
            {250, 1000, std::nullopt, false},  // a quarter is not above it
            {251, 1000, std::nullopt, true},
            {300, 1000, 0.1, false},  // not above three times the usual
            {301, 1000, 0.1, true},
            {900, 1000, 0.5, false},
            {400, 1000, 0.0, true},
            {0, 0, std::nullopt, false},
        };
    for (const auto& c : cases) {
        Findings f;
        f.date_changed = c.changed;
        f.known = c.known;
        f.usual_share = c.usual;
        EXPECT_EQ(is_mass_change(f), c.wave) << c.changed << " of " << c.known;
    }
}

}  // namespace
}  // namespace talmira
