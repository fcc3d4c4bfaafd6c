// The updater section of the application configuration, read from its JSON text, and the
// endpoint rules applied before any request.
#include "updater/updater_settings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    const auto settings = read_updater_settings(input.text());
    if (!settings) {
        fuzz::require(!settings.error().empty(), "a refusal says why");
        return 0;
    }
    const auto checked = check_endpoints(*settings);
    fuzz::require(checked.has_value() || !settings->dangerous_insecure_transport_protocol ||
                      settings->endpoints.empty(),
                  "only a missing endpoint stops an insecure-transport configuration");
    if (checked) {
        fuzz::require(!settings->endpoints.empty(), "an accepted configuration has an endpoint");
    }
    return 0;
}
