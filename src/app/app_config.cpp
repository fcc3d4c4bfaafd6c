#include "app/app_config.h"

namespace talmira::app {

const UpdaterConfig& updater_config() {
    // Both values come from the build options; a build without a release key carries an
    // empty key, which the updater refuses to verify with.
    static const UpdaterConfig config{TALMIRA_UPDATE_ENDPOINT, TALMIRA_UPDATE_PUBKEY, "passive"};
    return config;
}

}  // namespace talmira::app
