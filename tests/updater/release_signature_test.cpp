// Signatures made at run time by the minisign tool, checked by our verifier.
#include "updater/release_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "test_support.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace talmira::updater {
namespace {

using test::as_bytes;
using test::base64;

constexpr std::string_view kPayload = "MZ pretend installer bytes \x01\x02\x03";
// Fits one pair only, signed for 0.4.1 and announced as 0.4.0, so table rows that expect it must
// use these versions.
const std::string kMismatch =
    "The update was signed for version 0.4.1 but the update endpoint announced version 0.4.0. "
    "The endpoint response may have been tampered with to force installing a different release.";
const std::string kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";
// Expected for a changed payload and for a changed trusted comment alike; the text does not tell
// which of the two signatures failed.
const std::string kFailed = "The signature verification failed";

#if !defined(_WIN32)  // signs with the minisign tool, a Linux program; pinned signatures below
// Both key pairs are made once and shared by the whole suite, which is why the members are static.
// `signer_` is the key that verify() trusts, and `other_` stands for a foreign one.
class ReleaseSignature : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        signer_ = std::make_unique<test::MinisignSigner>(dir_->path() / "release");
        other_ = std::make_unique<test::MinisignSigner>(dir_->path() / "other");
    }
    static void TearDownTestSuite() {
        // The signers work in folders below `dir_`, so they go first and the temporary folder
        // last.
        other_.reset();
        signer_.reset();
        dir_.reset();
    }

    static std::expected<void, std::string> verify(std::string_view data,
                                                   const std::string& sig_file,
                                                   std::string_view announced = "0.4.0",
                                                   bool require_version = false) {
        // verify_release takes the signature file as one base64 text, so the file's content is
        // encoded here although its signature lines are base64 already. A mistyped `announced`
        // makes value() throw, which fails the test.
        return verify_release(as_bytes(data), base64(sig_file), signer_->pubkey_config(),
                              parse_version(announced).value(), require_version);
    }

    static std::unique_ptr<test::TempDir> dir_;
    static std::unique_ptr<test::MinisignSigner> signer_;
    static std::unique_ptr<test::MinisignSigner> other_;
};

std::unique_ptr<test::TempDir> ReleaseSignature::dir_;
std::unique_ptr<test::MinisignSigner> ReleaseSignature::signer_;
std::unique_ptr<test::MinisignSigner> ReleaseSignature::other_;

// A version that differs is refused even when none is required; `require_version` only decides
// about a missing one. Leading `v`s are ignored on both sides, so `vv0.4.0` matches 0.4.0. The
// field must start right after a tab or at the beginning, hence `file:version:0.4.0.msi` counts as
// unsigned.
TEST_F(ReleaseSignature, ToolSignaturesVerifyOrFailWithTheirMessage) {
    const struct {
        std::string name;
        std::string trusted_comment;
        // True asks for the older form, which signs the file itself; false for the one that signs
        // a hash of it.
        bool legacy;
        std::string_view announced;
        bool require_version;
        std::string expected;  // empty: verifies
    } cases[] = {
        {"prehashed with version", "timestamp:1714564800\tfile:t.msi\tversion:0.4.0", false,
         "0.4.0", true, ""},
        {"legacy with version", "timestamp:1714564800\tfile:t.msi\tversion:0.4.0", true, "0.4.0",
         true, ""},
        {"version with v prefix", "version:vv0.4.0\tfile:t.msi", false, "0.4.0", true, ""},
        {"announced with v prefix", "version:0.4.0", false, "v0.4.0", false, ""},
        {"no version accepted by default", "timestamp:1714564800\tfile:t.msi", false, "0.4.0",
         false, ""},
        {"no version but required", "timestamp:1714564800\tfile:t.msi", false, "0.4.0", true,
         kUnsignedVersion},
        {"legacy without version but required", "file:t.msi", true, "0.4.0", true,
         kUnsignedVersion},
        {"signed for another version", "timestamp:1\tversion:0.4.1", false, "0.4.0", false,
         kMismatch},
        {"legacy signed for another version", "version:0.4.1", true, "0.4.0", true, kMismatch},
        {"version must be a field of its own", "file:version:0.4.0.msi", false, "0.4.0", true,
         kUnsignedVersion},
    };
    for (const auto& c : cases) {
        const auto sig = signer_->signature_file(kPayload, c.trusted_comment, c.legacy);
        const auto result = verify(kPayload, sig, c.announced, c.require_version);
        if (c.expected.empty()) {
            // The streamed error() is evaluated only when the check fails. That matters, since
            // calling it on a successful result is undefined.
            EXPECT_TRUE(result) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.expected) << c.name;
        }
    }
}

TEST_F(ReleaseSignature, TamperingIsDetected) {
    for (const bool legacy : {false, true}) {
        const auto sig = signer_->signature_file(kPayload, "timestamp:1\tversion:0.4.0", legacy);
        std::string payload(kPayload);
        // Flips one bit of the last byte, 0x03 to 0x02, and leaves the length alone; the next two
        // checks change the length instead.
        payload.back() ^= 0x01;
        EXPECT_EQ(test::error_of(verify(payload, sig)), kFailed) << "payload, legacy=" << legacy;
        EXPECT_EQ(test::error_of(verify(std::string(kPayload) + "x", sig)), kFailed);
        EXPECT_EQ(test::error_of(verify("", sig)), kFailed);

        // Raising the trusted comment's version breaks the global signature, and that is
        // reported before the version is even read.
        std::string forged = sig;
        const auto at = forged.find("version:0.4.0");
        ASSERT_NE(at, std::string::npos);
        // The text replaced is 8 + 5 = 13 characters long, and so is the new one.
        forged.replace(at, 13, "version:0.4.1");
        // Announcing 0.4.1 makes the forged comment agree with the endpoint, so only the signature
        // over the comment can refuse it.
        EXPECT_EQ(test::error_of(verify(kPayload, forged, "0.4.1")), kFailed)
            << "comment, legacy=" << legacy;
    }
}

// A minisign signature carries the id of its key, so a foreign key can be told from damaged data,
// which would give kFailed.
TEST_F(ReleaseSignature, KeyIdIsCheckedFirst) {
    // Even with a tampered payload, the other key's id is what is reported.
    const auto sig = other_->signature_file(kPayload, "version:0.4.0");
    EXPECT_EQ(test::error_of(verify("tampered", sig)),
              "The signature was created with a different key than the one provided");
}

TEST_F(ReleaseSignature, MalformedSignatures) {
    const auto good = signer_->signature_file(kPayload, "version:0.4.0");
    // Splits the file into its untrusted comment, signature, trusted comment and global signature.
    // Text after the last newline is dropped, so the count of 4 checked below also shows that the
    // file ends in one.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = good.find('\n', start)) != std::string::npos; start = nl + 1) {
            out.push_back(good.substr(start, nl - start));
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const auto& p : parts) out += p + "\n";
        return out;
    };
    // The signature line with another algorithm tag.
    auto sig_bytes = decode_base64(lines[1]).value();
    // The first two decoded bytes are the algorithm tag. The length stays as it was, so the case
    // gets past the size check and fails on the tag alone.
    sig_bytes[0] = 'X';
    sig_bytes[1] = 'Y';
    const std::string invalid = "Invalid encoding in minisign data";

    // Each case spoils one part and keeps the other lines genuine. `EDshort` is valid base64 with
    // a known tag but decodes to 7 bytes, where a signature line holds 2 + 8 + 64 = 74.
    const struct {
        std::string name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"empty", "", invalid},
        {"three lines", join({lines[0], lines[1], lines[2]}), invalid},
        {"no untrusted comment", join({"comment: x", lines[1], lines[2], lines[3]}), invalid},
        {"no trusted comment prefix",
         join({lines[0], lines[1], "comment: version:0.4.0", lines[3]}), invalid},
        {"signature line not base64", join({lines[0], "!!!!", lines[2], lines[3]}), invalid},
        {"signature line too short", join({lines[0], base64("EDshort"), lines[2], lines[3]}),
         invalid},
        {"global signature too short", join({lines[0], lines[1], lines[2], base64("x")}), invalid},
        {"unknown algorithm", join({lines[0], base64(sig_bytes), lines[2], lines[3]}),
         "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        const auto result = verify(kPayload, c.file);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }

    // Windows line ends are read like Unix ones.
    std::string crlf;
    for (const auto& line : lines) crlf += line + "\r\n";
    EXPECT_TRUE(verify(kPayload, crlf)) << verify(kPayload, crlf).error();
}

TEST_F(ReleaseSignature, SignatureMustBeBase64) {
    // Calls verify_release directly, because verify() would encode this text and make it valid. A
    // bad outer layer has its own message, unlike a bad line inside the file.
    const auto result = verify_release(as_bytes(kPayload), "not base64!", signer_->pubkey_config(),
                                       parse_version("0.4.0").value(), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "The update signature could not be decoded; it must be valid base64 and must be "
              "the contents of the release's signature file");
}

TEST_F(ReleaseSignature, PublicKeyConfiguration) {
    const std::string config = signer_->pubkey_config();
    EXPECT_EQ(config.size(), 152u);
    EXPECT_TRUE(parse_public_key(config)) << parse_public_key(config).error();

    // The comment's key id is not always 16 digits long: the tool drops leading zeros.
    const std::string pub = test::read_file(dir_->path() / "release" / "key.pub");
    // The key line is cut out by its newlines and not at a fixed offset, as the comment before it
    // varies in length.
    const auto key_start = pub.find('\n') + 1;
    const std::string key_line = pub.substr(key_start, pub.find('\n', key_start) - key_start);
    auto key_bytes = decode_base64(key_line).value();
    // Turns the tag `Ed` into `ED`, which is known on a signature but not accepted on a public
    // key.
    key_bytes[1] = 'D';
    // The cases fail at successive stages: no text, an outer layer that is not base64, a missing
    // key line, and at last the tag. The last one is encoded twice because the key line is base64
    // inside a file that is encoded as a whole.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Invalid encoding in minisign data"},
        {"%%%%", "Invalid encoding in minisign data"},
        {base64("untrusted comment: only one line\n"), "Invalid encoding in minisign data"},
        {base64("untrusted comment: x\n" + base64(key_bytes) + "\n"),
         "Unexpected signature algorithm"},
    };
    for (const auto& [text, message] : cases) {
        const auto key = parse_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error(), message) << text;
    }
}

#endif

std::string source_file(const std::string& relative) {
    // The path starts from a folder fixed at build time, so the working directory does not matter,
    // but the source tree must still be there when the test runs.
    return test::read_file(std::filesystem::path(TALMIRA_SOURCE_DIR) / relative);
}

// Signatures the minisign tool made once, kept with the fuzzing seeds: every OS verifies them,
// also where the tool does not run.
TEST(PinnedSignatures, ToolSignaturesVerifyEverywhere) {
    const std::string key = source_file("fuzz/corpus/minisign/test-key.pub.b64");
    const std::string payload = "MZ fuzz payload\n";
    const Version signed_for = parse_version("0.4.0").value();
    for (const char* file : {"prehashed.minisig.b64", "legacy.minisig.b64"}) {
        SCOPED_TRACE(file);
        std::string signature = source_file(std::string("fuzz/corpus/minisign/") + file);
        // A final line end is not part of the base64 text. Both characters are removed, so a file
        // with Windows line ends works too.
        while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
            signature.pop_back();
        // The version requirement is off for both files; the strict form is checked below for the
        // prehashed one alone.
        EXPECT_TRUE(verify_release(as_bytes(payload), signature, key, signed_for, false));
        // Differs from the payload in one letter and has the same length.
        const std::string tampered = "MZ fuzz payloaD\n";
        EXPECT_EQ(
            test::error_of(verify_release(as_bytes(tampered), signature, key, signed_for, false)),
            kFailed);
    }
    // The prehashed one names its version: it holds for that version only.
    const std::string named = source_file("fuzz/corpus/minisign/prehashed.minisig.b64");
    // Adding 1 turns the index of the last kept character into a length. For a file of nothing but
    // line ends npos + 1 wraps to 0, which gives an empty string.
    const std::string signature = named.substr(0, named.find_last_not_of("\r\n") + 1);
    EXPECT_TRUE(verify_release(as_bytes(payload), signature, key, signed_for, true));
    // The signature itself is valid, as the line above shows, so the version alone causes the
    // refusal. The two versions stand the other way round than in kMismatch.
    EXPECT_EQ(test::error_of(verify_release(as_bytes(payload), signature, key,
                                            parse_version("0.4.1").value(), true)),
              "The update was signed for version 0.4.0 but the update endpoint announced "
              "version 0.4.1. The endpoint response may have been tampered with to force "
              "installing a different release.");
}

// libsodium 1.0.18 reads any byte above 0x7F as "/"; such text is no base64 (found by fuzzing).
TEST(Base64, OnlyTheAlphabetDecodes) {
    // The four characters have the values 63, 39, 18 and 47; their 24 bits regroup into the bytes
    // FE 74 AF.
    EXPECT_EQ(decode_base64("/nSv").value(), std::string("\xfe\x74\xaf"));
    // The first text is the one above with `/` replaced by a high byte; read as `/`, it would
    // decode to the same three bytes. The last shows that blanks are refused and not skipped.
    for (const char* bad : {"\x82nSv", "/nS\xffv", "/nS v"})
        EXPECT_FALSE(decode_base64(bad)) << bad;
}

// An empty string means that the field is there without a value, std::nullopt that there is no
// such field. Only tabs separate fields, so `timestamp:1 version:1.2.3` is a single one, and it
// does not start with `version:`.
TEST(SignedVersion, ReadsTheVersionField) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"timestamp:1\tfile:a.msi\tversion:1.2.3", "1.2.3"},
        {"version:v1.2.3-rc.1", "1.2.3-rc.1"},
        {"version:", ""},
        {"timestamp:1\tfile:a.msi", std::nullopt},
        {"timestamp:1 version:1.2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, expected] : cases) {
        EXPECT_EQ(signed_version(comment), expected) << comment;
    }
}

}  // namespace
}  // namespace talmira::updater
