// minisign public keys and signature files, as the configuration and the update manifest
// carry them, and the verification of a release against a fixed test key.
//
// Every input goes through each reader: as base64 text (a configured key, or the manifest's
// `signature`) and as the text of a .minisig file. A fuzzer cannot forge a signature, but
// the seeds hold real ones made with the minisign tool for kPayload, so every step of the
// verification, down to the signed version, is reached and then mutated.
#include <sodium.h>

#include <algorithm>

#include "fuzz_input.h"
#include "updater/minisign.h"
#include "updater/release_signature.h"

namespace {

// A throwaway key pair made with `minisign -G -W` for these seeds only (key id
// 37DAAB5D9397A6AE); its secret half was not kept. The configuration form: base64 of the
// whole .pub file.
constexpr std::string_view kTestKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzdEQUFCNUQ5Mzk3QTZBRQpSV1N1cHBl"
    "VFhhdmFOOVhQSHpLU0UxUmtveEpMaXd0R3Z1U1JhL2lCakpSVUY1YitpbWlJeTNzRgo=";

// What the seeds' signatures were made over.
constexpr std::string_view kPayload = "MZ fuzz payload\n";

std::string encode_base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

void check_signature_file(const talmira::updater::PublicKey& key, std::string_view text) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const auto signature = parse_signature_file(text);
    if (!signature) return;
    fuzz::require(signature->trusted_comment.find('\n') == std::string::npos,
                  "a trusted comment is one line");
    const auto verified = verify_signature(key, *signature, fuzz::as_bytes(kPayload));
    if (verified) {
        fuzz::require(signature->key_id == key.key_id, "a verified signature names the key");
    }
    if (const auto version = signed_version(signature->trusted_comment)) {
        fuzz::require(!version->starts_with('v'), "a signed version drops its leading 'v'");
        fuzz::require(signature->trusted_comment.find(*version) != std::string::npos,
                      "a signed version is taken from the trusted comment");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    const std::string_view text = input.text();
    static const PublicKey test_key = parse_public_key(kTestKey).value();

    const auto decoded = decode_base64(text);
    if (decoded) {
        fuzz::require(encode_base64(*decoded) == text,
                      "only the one canonical base64 text of some bytes decodes");
    }

    (void)parse_public_key(text);

    check_signature_file(test_key, text);
    if (decoded) check_signature_file(test_key, *decoded);

    static const Version announced = parse_version("0.4.0").value();
    for (const bool require_signed_version : {false, true}) {
        const auto released = verify_release(fuzz::as_bytes(kPayload), text, kTestKey, announced,
                                             require_signed_version);
        if (!released) continue;
        const auto signature = parse_signature_file(decoded.value_or(""));
        fuzz::require(signature && verify_signature(test_key, *signature, fuzz::as_bytes(kPayload)),
                      "an accepted release carries a valid signature by the key");
        const auto version = signed_version(signature->trusted_comment);
        fuzz::require(version ? parse_version(*version) == announced : !require_signed_version,
                      "an accepted release was signed for the announced version, or for none "
                      "when that is allowed");
    }
    return 0;
}
