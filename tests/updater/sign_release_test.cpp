// The release script and the app agree: a manifest written by scripts/sign-release reads,
// picks the Windows package entry, and its signature verifies against the signing key.
#include <gtest/gtest.h>

#include "test_support.h"
#include "updater/manifest.h"
#include "updater/release_signature.h"

namespace talmira::updater {
namespace {

using test::as_bytes;
using test::error_of;

// Runs the chain end to end: the signer makes a key pair, the script signs the installer file and
// writes latest.json, and the updater's own functions read that file back. The ASSERT checks stop
// the test before a failed result is dereferenced.
TEST(SignRelease, WritesAManifestTheAppAcceptsAndATamperedFileFails) {
    test::TempDir tmp;
    test::MinisignSigner signer(tmp.path() / "keys");
    // The space in the name checks that the path travels as a single argument, as run_program uses
    // no shell.
    const auto installer = tmp.path() / "Talmira 0.3.6.msi";
    const std::string payload = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";
    test::write_file(installer, payload);
    const auto out = tmp.path() / "latest.json";

    // The version goes in as v0.3.6 and is expected back as 0.3.6 below.
    ASSERT_EQ(test::run_program({TALMIRA_SOURCE_DIR "/scripts/sign-release", "--key",
                                 (tmp.path() / "keys" / "key.sec").string(), "--version", "v0.3.6",
                                 "--url", "https://example.test/Talmira_0.3.6_x64.msi", "--notes",
                                 "Исправления", "--out", out.string(), installer.string()}),
              0);

    auto manifest = read_manifest(test::read_file(out));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(to_string(manifest->version), "0.3.6");
    EXPECT_EQ(manifest->notes, "Исправления");
    auto entry = choose_platform(*manifest, Target{"windows", "x86_64", "msi"});
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, "https://example.test/Talmira_0.3.6_x64.msi");

    const auto pubkey = signer.pubkey_config();
    // error_of turns success into the text <no error>, so a failure here prints the actual reason.
    // The version from the manifest is passed along because a signed version is required.
    EXPECT_EQ(error_of(verify_release(as_bytes(payload), entry->signature, pubkey,
                                      manifest->version, /*require_signed_version=*/true)),
              "<no error>");
    // Same signature, key and version, with one byte appended to the payload: only the content can
    // cause this failure.
    EXPECT_EQ(error_of(verify_release(as_bytes(payload + "!"), entry->signature, pubkey,
                                      manifest->version, true)),
              "The signature verification failed");

    // Refuses to publish a download over plain http.
    EXPECT_NE(test::run_program({TALMIRA_SOURCE_DIR "/scripts/sign-release", "--key",
                                 (tmp.path() / "keys" / "key.sec").string(), "--version", "0.3.6",
                                 "--url", "http://example.test/x.msi", "--out", out.string(),
                                 installer.string()}),
              0);
}

}  // namespace
}  // namespace talmira::updater
