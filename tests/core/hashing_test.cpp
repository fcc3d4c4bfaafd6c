#include "core/hashing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "core/fingerprint_store.h"
#if !defined(_WIN32)
#include "child_process.h"
#endif
#include "temp_dir.h"

namespace talmira {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

#if !defined(_WIN32)
// The hash as Debian's b3sum computes it: an implementation independent of the one tested.
std::string b3sum(const fs::path& file) {
    const std::string command = "b3sum --no-names '" + file.string() + "'";
    struct Closer {
        void operator()(FILE* pipe) const { ::pclose(pipe); }
    };
    const std::unique_ptr<FILE, Closer> pipe(::popen(command.c_str(), "r"));
    if (!pipe) return "popen failed";
    std::string out;
    char chunk[128];
    while (std::fgets(chunk, sizeof chunk, pipe.get())) out += chunk;
    if (out.ends_with('\n')) out.pop_back();
    return out;
}
#endif

void write_random(const fs::path& path, std::size_t size) {
    std::mt19937_64 random(size);
    std::vector<char> bytes(size);
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

TEST(HashFile, MatchesB3sumOnBothSidesOfTheBufferSize) {
    TempDir tmp;
    constexpr std::size_t kMiB = 1'048'576;
    // `b3sum` is what b3sum answered for these contents; on Windows, where the tool does not
    // run, the test compares with these pinned answers, which the POSIX run keeps true.
    struct Case {
        const char* name;
        std::size_t size;
        const char* b3sum;
    } cases[] = {
        {"empty", 0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"one-byte", 1, "c3af7b114121534b19203c45ca316c944a90c067bba3dcf1e5625d1273030874"},
        // one full read, then a read of zero bytes
        {"one-mib", kMiB, "32ca69abb087f3cacf50e077366cb959f9bb52aa147474158483b38e711e6ddb"},
        {"one-mib-and-a-byte", kMiB + 1,
         "3ee0dbbb606a44b8d210bfbae72eb7c7f97e06ea374754c281d997ee5935c173"},
        {"three-mib-and-17", 3 * kMiB + 17,
         "4aeb803f3d1c3236fe626c11001ea02217459c0aeed7c3ee5af9baf0b7c441a3"},
    };
    for (const auto& c : cases) {
        const fs::path file = tmp / c.name;
        write_random(file, c.size);
        const std::string expected = c.b3sum;
#if !defined(_WIN32)
        EXPECT_EQ(b3sum(file), expected) << c.name << ": the pinned answer is b3sum's";
#endif
        const auto hash = hash_file(file);
        ASSERT_TRUE(hash) << c.name << ": " << hash.error().message;
        EXPECT_EQ(*hash, expected) << c.name;
        EXPECT_EQ(hash_file(file).value_or(""), *hash) << c.name << " hashed twice";
    }
}

#if !defined(_WIN32)  // permission bits and a non-root user, errno texts: POSIX only
TEST(HashFile, FailedOpenOrReadGivesTheSystemsMessageNotAHash) {
    TempDir tmp;
    std::ofstream(tmp / "private") << "secret";
    fs::create_directory(tmp / "folder");
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(tmp / "private", fs::perms::owner_read | fs::perms::owner_write);
    const struct Case {
        fs::path path;
        int error;
        bool gone;
    } cases[] = {
        {tmp / "missing", ENOENT, true},
        {tmp / "missing" / "below", ENOENT, true},
        {tmp / "private" / "below", ENOTDIR, true},  // a folder on the way became a file
        {tmp / "folder", 0, false},                  // not a regular file: never read
        {tmp / "private", EACCES, false},            // for a user without the right to read it
    };
    const std::string out = testing::in_child_process([&] {
        if (!testing::drop_root()) return std::string("cannot drop root");
        std::string text;
        for (const auto& c : cases) {
            const auto hash = hash_file(c.path);
            text += (hash ? "hash " + *hash
                          : hash.error().message + (hash.error().gone() ? " (gone)" : "")) +
                    "\n";
        }
        return text;
    });
    std::string expected;
    for (const auto& c : cases)
        expected +=
            (c.error ? std::system_category().message(c.error) : "no longer a regular file") +
            (c.gone ? " (gone)" : "") + "\n";
    EXPECT_EQ(out, expected);
}
#endif

TEST(ReadFileContent, TellsWhatTheFileHoldsFromTheSameRead) {
    TempDir tmp;
    constexpr std::size_t kMiB = 1'048'576;
    std::mt19937_64 random(9);
    std::string noise(3 * kMiB, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const struct Case {
        const char* name;
        std::string content;
        ContentFacts facts;
    } cases[] = {
        {"empty", "", {ContentKind::unknown, false}},
        {"notes.txt", "Список дел:\n\t- проверить копии\n", {ContentKind::text, false}},
        {"random.bin", noise, {ContentKind::unknown, true}},
        // What follows the head is not looked at: neither the noise after zeros nor the zeros
        // after a PDF's header make the file other than its head says.
        {"zeros-then-noise.bin",
         std::string(kContentHeadBytes, '\0') + noise,
         {ContentKind::unknown, false}},
        {"document.pdf", "%PDF-1.7\n" + std::string(2 * kMiB, '\0'), {ContentKind::pdf, false}},
    };
    for (const auto& c : cases) {
        const fs::path file = tmp / c.name;
        std::ofstream(file, std::ios::binary)
            .write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        const auto read = read_file_content(tmp.path(), c.name, std::nullopt);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        EXPECT_EQ(read->facts, c.facts) << c.name << ": " << content_kind_word(read->facts.kind)
                                        << (read->facts.random ? ", random" : "");
        EXPECT_EQ(read->hash, hash_file(file).value_or("")) << c.name;
    }
}

TEST(UnexpectedChange, OnlyAnUnchangedTimeWithAChangedHash) {
    const Instant t1 = parse_rfc3339("2024-01-02T03:04:05+00:00").value();
    const Instant t2 = parse_rfc3339("2024-01-02T03:04:05.500+00:00").value();
    const Digest h1 = digest_from_hex(std::string(64, 'a')).value();
    const Digest h2 = digest_from_hex(std::string(64, 'b')).value();
    struct Case {
        Instant stored_mtime;
        Digest stored_hash;
        Instant current_mtime;
        Digest current_hash;
        bool change;
    } cases[] = {
        {t1, h1, t1, h2, true},   // content changed behind the same time
        {t1, h1, t2, h2, false},  // the new time explains the new content
        {t1, h1, t2, h1, false},  // only the time moved
        {t1, h1, t1, h1, false},  // unchanged, even if the size differs: sizes are not compared
    };
    for (const auto& c : cases) {
        const StoredContent content{.hash = c.stored_hash};
        const StoredFingerprint stored{.size = 99, .mtime = c.stored_mtime, .content = &content};
        EXPECT_EQ(is_unexpected_change(stored, c.current_mtime, c.current_hash), c.change)
            << format_rfc3339(c.stored_mtime) << " " << format_rfc3339(c.current_mtime);
    }
}

}  // namespace
}  // namespace talmira
