#pragma once
// The minisign formats (public key and signature file) and signature verification over
// libsodium's Ed25519 and BLAKE2b.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace talmira::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
    bool prehashed = false;  // "ED": the data's BLAKE2b-512 was signed; "Ed": the data itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;                      // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted_comment
};

// Standard base64 with padding and nothing else (no line breaks or spaces).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// Reads the configured key: base64 of the public-key file, i.e. an untrusted comment line
// and the base64 key line (algorithm "Ed", 8-byte key id, 32-byte Ed25519 key).
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_base64);

// Reads a .minisig file's text: untrusted comment, signature line, "trusted comment: "
// line, global signature line. Line ends may be "\n" or "\r\n".
std::expected<SignatureFile, std::string> parse_signature_file(std::string_view text);

// Checks, in this order: key id ("The signature was created with a different key than the
// one provided"), the signature over the data, the global signature over the signature and
// trusted comment (both "The signature verification failed").
std::expected<void, std::string> verify_signature(const PublicKey& key,
                                                  const SignatureFile& signature,
                                                  std::span<const std::uint8_t> data);

}  // namespace talmira::updater
