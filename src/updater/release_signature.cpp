/*
 * Decides whether release bytes carry a valid signature for the announced version. verify_release
 * decodes the key and the signature file, has verify_signature check them against the data, and
 * then asks signed_version which version the trusted comment names. The first step that fails ends
 * the call with an error, so the version is compared only once the comment itself has been
 * verified.
 */
#include "updater/release_signature.h"

#include <algorithm>

#include "updater/minisign.h"

namespace talmira::updater {

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    while (true) {
        const auto tab = trusted_comment.find('\t');
        // Without a further tab, `tab` is npos and substr takes all that is left as the last
        // field. For "timestamp:1\tversion:v1.2.0" the first pass drops 12 characters and the
        // second returns "1.2.0".
        const std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with(kField)) {
            std::string_view value = field.substr(kField.size());
            // An empty or all-'v' value gives npos, which min caps at the size. The result is then
            // an empty string rather than nullopt, so the field counts as present and
            // verify_release rejects it as unparsable.
            value.remove_prefix(std::min(value.find_first_not_of('v'), value.size()));
            return std::string(value);
        }
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

std::expected<void, std::string> verify_release(std::span<const std::uint8_t> data,
                                                std::string_view signature_base64,
                                                std::string_view pubkey_base64,
                                                const Version& announced,
                                                bool require_signed_version) {
    auto key = parse_public_key(pubkey_base64);
    if (!key) return std::unexpected(key.error());
    auto text = decode_base64(signature_base64);
    if (!text) {
        return std::unexpected(
            "The update signature could not be decoded; it must be valid base64 and must be "
            "the contents of the release's signature file");
    }
    auto signature = parse_signature_file(*text);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify_signature(*key, *signature, data); !ok) return ok;

    // Only a verified trusted comment is worth reading.
    const auto version = signed_version(signature->trusted_comment);
    if (!version) {
        if (!require_signed_version) return {};
        return std::unexpected(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    }
    const auto parsed = parse_version(*version);
    // Text that does not parse is treated as a mismatch. Equality includes build metadata, so a
    // signature for "1.2.0+1" does not pass for an announced "1.2.0".
    if (!parsed || *parsed != announced) {
        return std::unexpected("The update was signed for version " + *version +
                               " but the update endpoint announced version " +
                               to_string(announced) +
                               ". The endpoint response may have been tampered with to force "
                               "installing a different release.");
    }
    return {};
}

}  // namespace talmira::updater
