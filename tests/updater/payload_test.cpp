// Payload recognition for each target system, and taking the installer out of archives
// made by the zip tool.
#include "updater/payload.h"

#include <gtest/gtest.h>

#include <optional>

#include "test_support.h"
#include "updater/zip_reader.h"

namespace talmira::updater {
namespace {

using test::as_bytes;

// Eight signature bytes, then filler. The case `msi cut short` keeps seven of them and expects a
// refusal.
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";

// Compressible on purpose, so the zip tool deflates it.
std::string setup_program() {
    // The first two bytes are what marks it as a setup program. Each of the 2000 lines has 21
    // bytes, so the whole is 2 + 42000 = 42002 bytes, and the text repeats every seven lines.
    std::string exe = "MZ";
    for (int i = 0; i < 2000; ++i) exe += "setup program body " + std::to_string(i % 7) + "\n";
    return exe;
}

// A Debian package made by dpkg-deb, and ar archives made by ar, as independent peers.
// The start of an ELF file's identification, then what sits at offsets 8 to 10.
std::string elf(std::string_view mark) {
    // The length is spelled out because the literal ends in a zero byte. Built as a C string it
    // would stop after 7 bytes, and `mark` would land at offset 7 instead of 8.
    std::string bytes("\177ELF\x02\x01\x01\x00", 8);
    bytes += mark;
    // Padding fills whatever `mark` leaves open with zeros, so elf("AI") has a zero at offset 10.
    // The case `ELF mark cut short` therefore takes the first 10 bytes, which end just before that
    // offset.
    bytes.resize(64, '\0');
    return bytes;
}

#if !defined(_WIN32)  // archives made by the dpkg-deb, ar and zip tools, Linux programs
// Builds each archive in a numbered folder of its own below one temporary folder, so a test can
// make several without mixing their members.
class ToolMadePayload : public ::testing::Test {
  protected:
    std::string make_deb() {
        // The tree to pack sits one level below the fresh folder, so the finished package is
        // written beside it and not into it.
        const auto root = fresh_folder() / "package";
        std::filesystem::create_directories(root / "DEBIAN");
        test::write_file(root / "DEBIAN" / "control",
                         "Package: talmira\nVersion: 0.4.0\nArchitecture: all\n"
                         "Maintainer: Talmira <talmira@example.invalid>\nDescription: test\n");
        const auto deb = root.parent_path() / "talmira.deb";
        // ASSERT_* cannot be used in a function that returns a value, so a failed run is only
        // recorded and the read below still happens. `-Znone` leaves the package members
        // uncompressed, and `--root-owner-group` makes the owner independent of who runs the test.
        EXPECT_EQ(test::run_program({"dpkg-deb", "--root-owner-group", "-Znone", "--build",
                                     root.string(), deb.string()}),
                  0)
            << "dpkg-deb failed; is dpkg installed?";
        return test::read_file(deb);
    }

    // An ar archive of these members in this order; GNU ar ends each name with '/'.
    std::string make_ar(const std::vector<std::pair<std::string, std::string>>& members) {
        const auto root = fresh_folder();
        // `r` adds the members in argument order, `c` creates the archive without a notice, and
        // `D` writes zeros for times and owners. ar stores only the base name of each path, so the
        // temporary folder does not show up in the member names.
        std::vector<std::string> argv{"ar", "rcD", (root / "out.a").string()};
        for (const auto& [name, content] : members) {
            test::write_file(root / name, content);
            argv.push_back((root / name).string());
        }
        EXPECT_EQ(test::run_program(argv), 0) << "ar failed; is binutils installed?";
        return test::read_file(root / "out.a");
    }

  private:
    std::filesystem::path fresh_folder() {
        // The post-increment yields 0, 1, 2 and so on, so no two calls in one test share a folder.
        const auto folder = dir_.path() / std::to_string(counter_++);
        std::filesystem::create_directories(folder);
        return folder;
    }

    test::TempDir dir_;
    int counter_ = 0;
};

// Judges the same bytes for three systems, since a payload counts only where it can be installed:
// a zip is accepted for Windows and refused for Linux, a Debian package the other way round.
TEST_F(ToolMadePayload, RecognisesByFirstBytesForTheTargetsSystem) {
    const std::string deb = make_deb();
    const std::string deb_by_ar = make_ar({{"debian-binary", "2.0\n"}, {"control.tar", "c"}});
    // Holds the same `debian-binary` member as the archive above, but in second place. It must be
    // refused, so the position of the member matters and not just its presence.
    const std::string plain_ar = make_ar({{"notes.txt", "n"}, {"debian-binary", "2.0\n"}});
    const std::string true_program = test::read_file("/bin/true");
    // If /bin/true were a script here, the case `ordinary ELF program` would pass without showing
    // anything about ELF files.
    ASSERT_TRUE(true_program.starts_with("\177ELF"));
    // Zero bytes inside the literal make the length necessary; a C string would end after the
    // fifth byte.
    const std::string rpm = std::string("\xED\xAB\xEE\xDB\x03\x00\x00\x01", 8) + "talmira";

    using enum PayloadKind;
    // std::nullopt means that the payload must be refused on that system. The cut package keeps 60
    // bytes: the 8-byte ar signature and 52 of the 60 bytes of the first member header.
    const struct {
        std::string name;
        std::string bytes;
        std::optional<PayloadKind> on_windows;
        std::optional<PayloadKind> on_linux;
    } cases[] = {
        {"zip", std::string("PK\x03\x04rest", 8), Zip, std::nullopt},
        {"exe", "MZ\x90", SetupProgram, std::nullopt},
        {"msi", kMsi, InstallerPackage, std::nullopt},
        {"msi cut short", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt,
         std::nullopt},
        {"empty zip: an end record, no entry", "PK\x05\x06", std::nullopt, std::nullopt},
        {"Mz", "Mz", std::nullopt, std::nullopt},
        {"M", "M", std::nullopt, std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt},
        {"script", "#!/bin/sh\n", std::nullopt, std::nullopt},
        {"deb by dpkg-deb", deb, std::nullopt, DebianPackage},
        {"deb by GNU ar (\"debian-binary/\")", deb_by_ar, std::nullopt, DebianPackage},
        {"deb cut inside its first member header", deb.substr(0, 60), std::nullopt, std::nullopt},
        {"ar archive with another first member", plain_ar, std::nullopt, std::nullopt},
        {"ar signature alone", "!<arch>\n", std::nullopt, std::nullopt},
        {"rpm", rpm, std::nullopt, RpmPackage},
        {"rpm magic cut short", "\xED\xAB\xEE", std::nullopt, std::nullopt},
        {"AppImage type 2", elf("AI\x02"), std::nullopt, AppImage},
        {"AppImage type 1", elf("AI\x01"), std::nullopt, AppImage},
        {"ELF marked AI with an unknown type", elf("AI\x03"), std::nullopt, std::nullopt},
        {"ELF mark cut short", elf("AI").substr(0, 10), std::nullopt, std::nullopt},
        {"ordinary ELF program", true_program, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The third pair expects a refusal for every payload in the table: nothing here is
        // recognised for macos.
        for (const auto& [os, expected] :
             {std::pair{"windows", c.on_windows}, std::pair{"linux", c.on_linux},
              std::pair{"macos", std::optional<PayloadKind>()}}) {
            SCOPED_TRACE(c.name + " on " + os);
            const auto kind = detect_payload(as_bytes(c.bytes), os);
            if (expected) {
                ASSERT_TRUE(kind) << kind.error();
                EXPECT_EQ(*kind, *expected);
            } else {
                ASSERT_FALSE(kind);
                EXPECT_EQ(kind.error(), "invalid updater binary format");
            }
        }
    }
}
#endif

// Assembles its payloads by hand and needs no outside tool, so unlike the two fixtures it is also
// built on Windows. A payload that is itself an installer must come back byte for byte, together
// with its kind.
TEST(Payload, BareInstallersPassThrough) {
    // An ar signature and one member header: 8 bytes, the name padded to 16, 42 blanks for the
    // other header fields and the 2 closing bytes, 68 in all. Here the name has no `/` after it,
    // unlike in archives made by GNU ar.
    const std::string deb = std::string("!<arch>\ndebian-binary   ") + std::string(42, ' ') + "`\n";
    const struct {
        std::string bytes;
        const char* os;
        PayloadKind kind;
    } cases[] = {
        {setup_program(), "windows", PayloadKind::SetupProgram},
        {kMsi, "windows", PayloadKind::InstallerPackage},
        {deb + "2.0\n", "linux", PayloadKind::DebianPackage},
        {"\xED\xAB\xEE\xDB rpm", "linux", PayloadKind::RpmPackage},
        {elf("AI\x02") + "squashfs", "linux", PayloadKind::AppImage},
    };
    for (const auto& c : cases) {
        const auto installer = extract_installer(as_bytes(c.bytes), c.os);
        ASSERT_TRUE(installer) << installer.error();
        EXPECT_EQ(installer->kind, c.kind);
        EXPECT_EQ(std::string(installer->bytes.begin(), installer->bytes.end()), c.bytes);
    }
    for (const char* os : {"windows", "linux"}) {
        EXPECT_EQ(test::error_of(extract_installer(as_bytes("plain text"), os)),
                  "invalid updater binary format")
            << os;
    }
}

#if !defined(_WIN32)  // archives made by the dpkg-deb, ar and zip tools, Linux programs
class ZipPayload : public ::testing::Test {
  protected:
    // Zips the given files (relative names, folders allowed) with the zip tool.
    std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files,
                         bool store_only = false) {
        const auto root = dir_.path() / ("tree" + std::to_string(counter_++));
        // The second `sh` becomes $0 and the folder $1. After `shift`, "$@" holds the level, the
        // output path and the file names, which reach zip as separate arguments and are never
        // parsed as shell text. Changing the folder first is what lets entries have relative
        // names, and `exec` makes zip's exit status the one that is checked.
        std::vector<std::string> argv{"sh",
                                      "-c",
                                      "cd \"$1\" && shift && exec zip -q -X \"$@\"",
                                      "sh",
                                      root.string(),
                                      store_only ? "-0" : "-9",
                                      (root / "out.zip").string()};
        for (const auto& [name, content] : files) {
            std::filesystem::create_directories((root / name).parent_path());
            test::write_file(root / name, content);
            // The order of the arguments matters: the case `first of two` counts on b.msi being
            // stored ahead of a.exe.
            argv.push_back(name);
        }
        EXPECT_EQ(test::run_program(argv), 0) << "zip failed; is zip installed?";
        return test::read_file(root / "out.zip");
    }

    test::TempDir dir_;
    int counter_ = 0;
};

// Covers what could hide an installer: a text file in front of it, a folder, an upper-case `.MSI`.
// Of two installers the one stored first wins, although a.exe would come first by name.
TEST_F(ZipPayload, TakesTheFirstInstallerEntry) {
    const auto exe = setup_program();
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        bool store_only;
        PayloadKind kind;
        std::string content;
    } cases[] = {
        {"deflated exe after a text file",
         {{"README.txt", "read me"}, {"Talmira_0.4.0_x64-setup.exe", exe}},
         false,
         PayloadKind::SetupProgram,
         exe},
        {"stored msi in a folder",
         {{"bundle/notes.md", "n"}, {"bundle/Talmira_0.4.0_x64.MSI", kMsi}},
         true,
         PayloadKind::InstallerPackage,
         kMsi},
        {"first of two",
         {{"b.msi", kMsi}, {"a.exe", exe}},
         false,
         PayloadKind::InstallerPackage,
         kMsi},
    };
    for (const auto& c : cases) {
        const auto zip = make_zip(c.files, c.store_only);
        const auto installer = extract_installer(as_bytes(zip), "windows");
        ASSERT_TRUE(installer) << c.name << ": " << installer.error();
        EXPECT_EQ(installer->kind, c.kind) << c.name;
        EXPECT_EQ(std::string(installer->bytes.begin(), installer->bytes.end()), c.content)
            << c.name;
    }
}

TEST_F(ZipPayload, ReadsBothStorageMethods) {
    const auto exe = setup_program();
    for (const bool store_only : {true, false}) {
        const auto zip = make_zip({{"setup.exe", exe}}, store_only);
        const auto entries = list_zip_entries(as_bytes(zip));
        ASSERT_TRUE(entries) << entries.error();
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0].name, "setup.exe");
        // In the zip format method 0 is stored and 8 is deflated. The check proves that the loop
        // really covers both, as zip may store a file that it cannot shrink.
        EXPECT_EQ((*entries)[0].method, store_only ? 0 : 8);
        const auto content = read_zip_entry(as_bytes(zip), (*entries)[0]);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(std::string(content->begin(), content->end()), exe);
    }
}

TEST_F(ZipPayload, NoInstallerInArchive) {
    // None of these names may match: `.exe` is not at the end of `setup.exe.sig`, and in `msi/x`
    // the word is only a folder.
    const auto zip =
        make_zip({{"README.txt", "read me"}, {"setup.exe.sig", "sig"}, {"msi/x", "x"}});
    EXPECT_EQ(test::error_of(extract_installer(as_bytes(zip), "windows")),
              "binary for the current target not found in the archive");
}

TEST_F(ZipPayload, DamagedArchives) {
    const auto exe = setup_program();
    const auto zip = make_zip({{"setup.exe", exe}});
    const auto stored = make_zip({{"setup.exe", exe}}, true);

    // The end record of a zip without a comment takes 22 bytes, so 12 of them remain here.
    const std::string truncated = zip.substr(0, zip.size() - 10);
    // The local header takes 30 bytes and the name `setup.exe` 9. As `-X` leaves out the extra
    // attributes, the data starts at 39, which puts index 60 a little way into it.
    std::string corrupted = zip;
    corrupted[60] ^= 0x55;  // inside the compressed data
    std::string flipped = stored;
    flipped[200] ^= 0x01;  // inside the stored data: only the checksum can tell
    for (const auto& damaged : {truncated, corrupted, flipped}) {
        const auto installer = extract_installer(as_bytes(damaged), "windows");
        ASSERT_FALSE(installer);
        // Only the prefix is fixed, because the detail after it depends on which check notices the
        // damage.
        EXPECT_TRUE(installer.error().starts_with("invalid zip archive: ")) << installer.error();
    }
}
#endif

}  // namespace
}  // namespace talmira::updater
