#pragma once
// The updater section of the compiled-in application configuration. The shell either fills
// the struct directly or reads it from the configuration's JSON text.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talmira::updater {

// How the Windows installer runs: with a progress window and no questions, with its
// basic interface, or silently.
enum class InstallMode { Passive, BasicUi, Quiet };

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // manifest URLs, tried in order
    std::string pubkey;                  // base64 of the minisign public-key file (152 chars)
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;  // appended to the installer's command line as-is
    // The TLS flags are for the shell's transport; this library only carries them.
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
};

// Reads the updater object: `endpoints`, `pubkey`, `windows` {`installMode`, `installerArgs`}
// and the flags `dangerousInsecureTransportProtocol`, `dangerousAcceptInvalidCerts`,
// `dangerousAcceptInvalidHostnames`, `requireSignedVersion`, `allowDowngrades`. Every key is
// also accepted in kebab-case (`install-mode`, `allow-downgrades`, …); giving both
// spellings of one key is an error. Missing keys keep the defaults above; unknown keys are
// ignored. The install mode is "passive", "basicUi" or "quiet".
std::expected<UpdaterSettings, std::string> read_updater_settings(std::string_view json_text);

// The endpoint rules applied before any request: at least one endpoint, and each one https
// unless `dangerous_insecure_transport_protocol` is set.
std::expected<void, std::string> check_endpoints(const UpdaterSettings& settings);

}  // namespace talmira::updater
