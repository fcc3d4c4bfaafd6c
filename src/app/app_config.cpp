#include "app/app_config.h"

#include "core/wire.h"
#include "update_test_ca.h"

namespace talmira::app {

std::string updater_settings_json() {
    // The endpoint and the key come from the build options; a release build passes the
    // vendor's. Every release is signed with its version in the trusted comment, so a
    // manifest cannot pass off an older signed installer under a newer version.
    const Json settings = {
        {"endpoints", Json::array({TALMIRA_UPDATE_ENDPOINT})},
        {"pubkey", TALMIRA_UPDATE_PUBKEY},
        {"windows", {{"installMode", "passive"}}},
        {"requireSignedVersion", true},
    };
    return settings.dump();
}

std::string_view update_test_ca_pem() {
    return kUpdateTestCaPem;
}

}  // namespace talmira::app
