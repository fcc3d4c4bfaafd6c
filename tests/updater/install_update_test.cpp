// From signed bytes to a written installer and its command, with a minisign-made key.
#include "updater/install_update.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talmira::updater {
namespace {

using test::as_bytes;

// The command alone, for the cases that do not need the file's place.
std::expected<InstallerCommand, std::string> install_command(
    const FoundUpdate& update, std::span<const std::uint8_t> downloaded,
    const UpdaterSettings& settings, const InstallEnvironment& environment) {
    // The package is still written to the temp folder here; only its path is dropped from the
    // result, so callers of this helper look for the file through written() or the command.
    auto prepared = prepare_install_file(update, downloaded, settings, environment);
    // The error text passes through unchanged, which lets the tests below compare it word for
    // word.
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return std::move(prepared->command);
}

const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "release 0.4.0";
// An ar archive: the 8-byte magic, then a 60-byte member header made of the 16-character padded
// name, 42 spaces for the numeric fields and the two closing characters. A change in the padding
// would shift the content that follows.
const std::string kDeb =
    std::string("!<arch>\ndebian-binary   ") + std::string(42, ' ') + "`\n2.0\nrelease 0.4.0";
// The length of 6 counts the final zero byte. Without it the string would end at that zero and
// lose it, and the text would follow the fifth byte.
const std::string kRpm = std::string("\xED\xAB\xEE\xDB\x03\x00", 6) + "release 0.4.0";
// Byte 7 is a zero, so the length of 11 is needed to carry the AppImage mark "AI\2" at offset 8
// into the string.
const std::string kAppImage = std::string("\177ELF\2\1\1\0AI\2", 11) + "release";

// Sets up an announced update from 0.2.5 to 0.4.0 on Windows, with a key whose public half is in
// the settings. Each test adds a signature over its own payload, and changes the system or the
// mode where it needs to. The signer's folder and the install folder are separate, so written()
// lists what the install step made and not key files.
class InstallUpdate : public ::testing::Test {
  protected:
    InstallUpdate() : signer_(keys_.path()) {
        settings_.endpoints = {"https://u.example/updates/latest.json"};
        settings_.pubkey = signer_.pubkey_config();
        update_.current_version = "0.2.5";
        update_.version = "0.4.0";
        // The version is held both as announced text and parsed; the two must be changed together.
        // A literal that does not parse makes value() throw, so the test stops at set-up.
        update_.release_version = parse_version("0.4.0").value();
        environment_.os = "windows";
        environment_.temp_dir = temp_.path();
        environment_.system_root = std::filesystem::path(R"(C:\Windows)");
    }

    // Folders are listed along with files, so one package in its new folder counts as two entries.
    // The order is whatever the directory iterator gives.
    std::vector<std::filesystem::path> written() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp_.path())) {
            files.push_back(e.path());
        }
        return files;
    }

    // Must stay declared above signer_: members are built in this order, and signer_ is
    // constructed from this folder's path.
    test::TempDir keys_;
    test::TempDir temp_;
    test::MinisignSigner signer_;
    UpdaterSettings settings_;
    FoundUpdate update_;
    InstallEnvironment environment_;
};

TEST_F(InstallUpdate, WritesVerifiedPackageAndBuildsMsiexecCommand) {
    // The signed comment holds tab-separated fields, and its version has to agree with the
    // announced 0.4.0. The whole signature file is then base64-encoded, the form in which the
    // update carries it.
    update_.signature = test::base64(signer_.signature_file(kMsi, "file:t.msi\tversion:0.4.0"));
    const auto command = install_command(update_, as_bytes(kMsi), settings_, environment_);
    ASSERT_TRUE(command) << command.error();

    const auto files = written();
    ASSERT_EQ(files.size(), 2u);  // the new folder and the package in it
    // The iterator may give the folder or the package first, so the one that is not a directory is
    // taken.
    const auto package = std::filesystem::is_directory(files[0]) ? files[1] : files[0];
    EXPECT_EQ(package.extension(), ".msi");
    EXPECT_EQ(package.parent_path().parent_path(), temp_.path());
    EXPECT_EQ(test::read_file(package), kMsi);

    EXPECT_EQ(command->program,
              std::filesystem::path(R"(C:\Windows)") / "System32" / "msiexec.exe");
    // The mode is left at its default, which yields /passive, and no application arguments are
    // set, hence the empty quoted LAUNCHAPPARGS value.
    EXPECT_EQ(command->parameters, "/i \"" + package.string() +
                                       "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                       "LAUNCHAPPARGS=\"\"");
}

TEST_F(InstallUpdate, SetupProgramRunsItself) {
    const std::string exe = "MZ setup";
    update_.signature = test::base64(signer_.signature_file(exe, "version:0.4.0"));
    settings_.install_mode = InstallMode::Quiet;
    const auto command = install_command(update_, as_bytes(exe), settings_, environment_);
    ASSERT_TRUE(command) << command.error();
    // The downloaded program is itself the command here, where a package needs msiexec to open it.
    EXPECT_EQ(command->program.extension(), ".exe");
    EXPECT_EQ(test::read_file(command->program), exe);
    EXPECT_EQ(command->parameters, "/S /UPDATE /R /ARGS");
}

TEST_F(InstallUpdate, LinuxPackagesAreOpenedByTheDesktop) {
    environment_.os = "linux";
    settings_.installer_args = {"/norestart"};  // a Windows installer's; nothing to pass it to
    const struct {
        std::string payload;
        std::string extension;
        bool executable;
    } cases[] = {
        {kDeb, ".deb", false},
        {kRpm, ".rpm", false},
        {kAppImage, ".AppImage", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        update_.signature = test::base64(signer_.signature_file(c.payload, "version:0.4.0"));
        // Calls the full function, not the helper above, because the place and the permissions of
        // the file are checked too.
        const auto prepared =
            prepare_install_file(update_, as_bytes(c.payload), settings_, environment_);
        ASSERT_TRUE(prepared) << prepared.error();

        const std::filesystem::path& file = prepared->installer_file;
        EXPECT_EQ(file.filename(), "talmira-update" + c.extension);
        const std::filesystem::path folder = file.parent_path();
        EXPECT_EQ(folder.parent_path(), temp_.path());
        EXPECT_TRUE(folder.filename().string().starts_with("talmira-update-"));
        // An exact match: the owner has full rights and nobody else can enter or list the folder.
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
        EXPECT_EQ(test::read_file(file), c.payload);
        // An AppImage is a program the user runs, so it gets the execute bit; for the other two
        // packages just the absence of the owner's execute bit is checked.
        const auto mode = std::filesystem::status(file).permissions();
        if (c.executable) {
            EXPECT_EQ(mode, std::filesystem::perms::owner_all);
        } else {
            EXPECT_EQ(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
        }

        EXPECT_EQ(prepared->command.program, "xdg-open");
        EXPECT_EQ(prepared->command.parameters, "");
        // The path travels as one element of the argument list and not in the parameters string,
        // so it needs no quoting.
        EXPECT_EQ(prepared->command.arguments, std::vector<std::string>{file.string()});
        std::filesystem::remove_all(folder);
    }
}

TEST_F(InstallUpdate, NothingIsWrittenWhenVerificationFails) {
    // The signature is made over signed_payload while payload is what gets installed. The tampered
    // rows append "!" and so keep valid leading bytes, which shows that the signature refuses them
    // and not the format check. The last three rows are properly signed and fail on format alone:
    // kMsi, accepted on Windows above, is refused on Linux.
    const struct {
        std::string name;
        std::string os;
        std::string payload;
        std::string signed_payload;
        std::string comment;
        std::string expected;
    } cases[] = {
        {"tampered", "windows", kMsi + "!", kMsi, "version:0.4.0",
         "The signature verification failed"},
        {"tampered", "linux", kDeb + "!", kDeb, "version:0.4.0",
         "The signature verification failed"},
        {"empty download", "windows", "", kMsi, "version:0.4.0",
         "The signature verification failed"},
        {"signed for another version", "linux", kAppImage, kAppImage, "version:0.4.1",
         "The update was signed for version 0.4.1 but the update endpoint announced version "
         "0.4.0. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"signed but not an installer", "windows", "just text", "just text", "version:0.4.0",
         "invalid updater binary format"},
        {"signed but another system's installer", "linux", kMsi, kMsi, "version:0.4.0",
         "invalid updater binary format"},
        {"signed but another system's installer", "windows", kRpm, kRpm, "version:0.4.0",
         "invalid updater binary format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " on " + c.os);
        environment_.os = c.os;
        update_.signature = test::base64(signer_.signature_file(c.signed_payload, c.comment));
        const auto command = install_command(update_, as_bytes(c.payload), settings_, environment_);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error(), c.expected);
        // Since written() also lists folders, this rules out an empty leftover folder as well as a
        // package. It also means the next row starts from an empty temp folder.
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(InstallUpdate, MissingTempFolderIsReported) {
    // The parent exists but this folder does not. The install step must report that, not create
    // the missing folder.
    environment_.temp_dir = temp_.path() / "does-not-exist";
    for (const auto& [os, payload] : {std::pair{"windows", kMsi}, std::pair{"linux", kDeb}}) {
        environment_.os = os;
        // A valid signature for each payload, so the failure can come only from the missing folder
        // and not from verification.
        update_.signature = test::base64(signer_.signature_file(payload, "version:0.4.0"));
        const auto command = install_command(update_, as_bytes(payload), settings_, environment_);
        ASSERT_FALSE(command) << os;
        EXPECT_EQ(command.error(), "failed to create temporary directory") << os;
    }
}

}  // namespace
}  // namespace talmira::updater
