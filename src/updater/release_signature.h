#pragma once
// Whether downloaded release bytes are the ones the vendor signed for the announced
// version. Nothing is written or run before this has passed.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/semver.h"

namespace talmira::updater {

// The version named by a "version:" field of a trusted comment (fields are separated by
// tabs; leading 'v' characters dropped), or nothing when there is no such field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Verifies `data` against the manifest entry's `signature_base64` (base64 of the whole
// .minisig text) with the configured `pubkey_base64`: key id, data signature, global
// signature, and only then the signed version against `announced`. A signature without a
// version is accepted unless `require_signed_version`.
std::expected<void, std::string> verify_release(std::span<const std::uint8_t> data,
                                                std::string_view signature_base64,
                                                std::string_view pubkey_base64,
                                                const Version& announced,
                                                bool require_signed_version);

}  // namespace talmira::updater
