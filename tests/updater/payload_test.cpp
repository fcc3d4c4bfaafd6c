// Payload recognition, and taking the installer out of archives made by the zip tool.
#include "updater/payload.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "updater/zip_reader.h"

namespace talmira::updater {
namespace {

using test::as_bytes;

const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";

// Compressible on purpose, so the zip tool deflates it.
std::string setup_program() {
    std::string exe = "MZ";
    for (int i = 0; i < 2000; ++i) exe += "setup program body " + std::to_string(i % 7) + "\n";
    return exe;
}

TEST(Payload, RecognisesByFirstBytes) {
    const struct {
        std::string bytes;
        std::optional<PayloadKind> kind;
    } cases[] = {
        {std::string("PK\x03\x04rest", 8), PayloadKind::Zip},
        {"MZ\x90", PayloadKind::SetupProgram},
        {kMsi, PayloadKind::InstallerPackage},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},  // cut short
        {"PK\x05\x06", std::nullopt},  // an empty archive's end record, no entry
        {"Mz", std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"#!/bin/sh\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto kind = detect_payload(as_bytes(c.bytes));
        if (c.kind) {
            ASSERT_TRUE(kind) << c.bytes;
            EXPECT_EQ(*kind, *c.kind) << c.bytes;
        } else {
            ASSERT_FALSE(kind) << c.bytes;
            EXPECT_EQ(kind.error(), "invalid updater binary format");
        }
    }
}

TEST(Payload, BareInstallersPassThrough) {
    const auto exe = setup_program();
    const auto installer = extract_installer(as_bytes(exe));
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->kind, PayloadKind::SetupProgram);
    EXPECT_EQ(std::string(installer->bytes.begin(), installer->bytes.end()), exe);

    EXPECT_EQ(test::error_of(extract_installer(as_bytes("plain text"))),
              "invalid updater binary format");
}

class ZipPayload : public ::testing::Test {
  protected:
    // Zips the given files (relative names, folders allowed) with the zip tool.
    std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files,
                         bool store_only = false) {
        const auto root = dir_.path() / ("tree" + std::to_string(counter_++));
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
            argv.push_back(name);
        }
        EXPECT_EQ(test::run_program(argv), 0) << "zip failed; is zip installed?";
        return test::read_file(root / "out.zip");
    }

    test::TempDir dir_;
    int counter_ = 0;
};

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
        const auto installer = extract_installer(as_bytes(zip));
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
        EXPECT_EQ((*entries)[0].method, store_only ? 0 : 8);
        const auto content = read_zip_entry(as_bytes(zip), (*entries)[0]);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(std::string(content->begin(), content->end()), exe);
    }
}

TEST_F(ZipPayload, NoInstallerInArchive) {
    const auto zip =
        make_zip({{"README.txt", "read me"}, {"setup.exe.sig", "sig"}, {"msi/x", "x"}});
    EXPECT_EQ(test::error_of(extract_installer(as_bytes(zip))),
              "binary for the current target not found in the archive");
}

TEST_F(ZipPayload, DamagedArchives) {
    const auto exe = setup_program();
    const auto zip = make_zip({{"setup.exe", exe}});
    const auto stored = make_zip({{"setup.exe", exe}}, true);

    const std::string truncated = zip.substr(0, zip.size() - 10);
    std::string corrupted = zip;
    corrupted[60] ^= 0x55;  // inside the compressed data
    std::string flipped = stored;
    flipped[200] ^= 0x01;  // inside the stored data: only the checksum can tell
    for (const auto& damaged : {truncated, corrupted, flipped}) {
        const auto installer = extract_installer(as_bytes(damaged));
        ASSERT_FALSE(installer);
        EXPECT_TRUE(installer.error().starts_with("invalid zip archive: ")) << installer.error();
    }
}

}  // namespace
}  // namespace talmira::updater
