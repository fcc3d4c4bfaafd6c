/*
 * Parses minisign keys and signatures and checks data against them with libsodium. Both parsers
 * split their text into lines, decode the base64 lines to an exact length and cut the bytes into
 * fixed fields. verify_signature takes the two parsed results and makes two checks, one over the
 * data and one over the signature with its trusted comment. Both must pass.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "updater/sodium_init.h"

namespace talmira::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into `text`, which must outlive them. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b", and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// A base64 line that must decode to exactly `size` bytes.
std::expected<std::string, std::string> decode_exact(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    // The exact length is what lets callers cut out fields at fixed offsets without further
    // checks.
    if (!bytes || bytes->size() != size) return std::unexpected(std::string(kInvalidEncoding));
    return bytes;
}

// Takes the first N bytes of `from` and ignores the rest, so `from` must hold at least N; callers
// ensure this through decode_exact.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    std::transform(from.begin(), from.begin() + N, to.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
}

const unsigned char* as_uchar(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
    // libsodium 1.0.18 reads every byte above 0x7F as "/": only the alphabet itself is base64.
    const auto base64_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    };
    if (!std::ranges::all_of(text, base64_char))
        return std::unexpected(std::string(kInvalidEncoding));
    // Three bytes for each four characters, plus three to spare for a partial group: 56 characters
    // get room for 45 bytes, of which 42 are used. The resize below cuts the rest.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early, so `end` must be
    // compared with the end of the text to reject leftover characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected("invalid base64");
    }
    out.resize(length);
    return out;
}

// Decodes twice: the configured text is base64 of the whole key file, and the second line of that
// file is base64 again. The first line is a comment and is not examined.
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_base64) {
    auto file = decode_base64(config_base64);
    if (!file) return std::unexpected(std::string(kInvalidEncoding));
    const auto lines = split_lines(*file);
    if (lines.size() < 2) return std::unexpected(std::string(kInvalidEncoding));
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
    auto bytes = decode_exact(lines[1], 2 + 8 + 32);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->substr(0, 2) != "Ed") return std::unexpected("Unexpected signature algorithm");

    PublicKey key;
    // The view runs on to the end, but the size of `key_id` stops the copy after 8 bytes; the key
    // starts at 2 + 8 = 10.
    copy_bytes(std::string_view(*bytes).substr(2), key.key_id);
    copy_bytes(std::string_view(*bytes).substr(10), key.key);
    return key;
}

// Expects four lines: untrusted comment, signature, trusted comment, global signature. Further
// lines are ignored.
std::expected<SignatureFile, std::string> parse_signature_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(std::string(kInvalidEncoding));
    }
    // 74 bytes: the same 10-byte head as in the public key, then the 64-byte signature.
    auto sig = decode_exact(lines[1], 2 + 8 + 64);
    if (!sig) return std::unexpected(sig.error());
    auto global = decode_exact(lines[3], 64);
    if (!global) return std::unexpected(global.error());

    SignatureFile out;
    const std::string_view alg = std::string_view(*sig).substr(0, 2);
    // The case of the second letter matters: "ED" signs a hash of the data, "Ed" the data itself.
    if (alg == "ED") {
        out.prehashed = true;
    } else if (alg != "Ed") {
        return std::unexpected("This signature algorithm is not supported by this implementation");
    }
    copy_bytes(std::string_view(*sig).substr(2), out.key_id);
    copy_bytes(std::string_view(*sig).substr(10), out.signature);
    // Stored without its prefix, because the global signature covers the comment text alone.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(std::string_view(*global), out.global_signature);
    return out;
}

std::expected<void, std::string> verify_signature(const PublicKey& key,
                                                  const SignatureFile& signature,
                                                  std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
    // Comparing the ids gives a clearer message for a wrong key. A match proves nothing by itself;
    // the signature checks decide.
    if (signature.key_id != key.key_id) {
        return std::unexpected(
            "The signature was created with a different key than the one provided");
    }
    const std::string failed = "The signature verification failed";

    int result = 0;
    if (signature.prehashed) {
        // Must match what the signer hashed: BLAKE2b without a key at its full 64-byte length. A
        // shorter hash would make valid signatures fail.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        result = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                             key.key.data());
    } else {
        result = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                             key.key.data());
    }
    if (result != 0) return std::unexpected(failed);

    // The global signature covers the 64 raw signature bytes followed by the trusted comment. It
    // ties the two together, so a comment changed or taken from another signature fails here
    // although the data check passed.
    std::string signed_part(signature.signature.begin(), signature.signature.end());
    signed_part += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), as_uchar(signed_part),
                                    signed_part.size(), key.key.data()) != 0) {
        return std::unexpected(failed);
    }
    return {};
}

}  // namespace talmira::updater
