// A downloaded update payload: what kind of installer it is, and for a zip archive the
// installer inside it, read with the updater's own zip reader. The payload is verified
// before any of this runs in the app, but a release server that is trusted can still be
// wrong, and a reader that crashes on a bad archive takes the app down with it.
#include <algorithm>

#include "fuzz_input.h"
#include "updater/payload.h"
#include "updater/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    const auto payload = input.bytes();

    if (const auto entries = list_zip_entries(payload)) {
        for (const ZipEntry& entry : *entries) {
            const auto content = read_zip_entry(payload, entry);
            if (!content) continue;
            fuzz::require(content->size() == entry.uncompressed_size,
                          "an entry read has its recorded size", entry.name);
        }
    }

    const auto on_windows = detect_payload(payload, "windows");
    const auto on_linux = detect_payload(payload, "linux");
    fuzz::require(!(on_windows && on_linux), "a payload installs on one system at most");
    fuzz::require(!detect_payload(payload, "macos"), "no payload installs on another system");

    for (const std::string_view os : {"windows", "linux"}) {
        const auto installer = extract_installer(payload, os);
        if (!installer) continue;
        fuzz::require(installer->kind != PayloadKind::Zip, "an installer is never an archive");
        const auto kind = detect_payload(payload, os);
        fuzz::require(kind.has_value(), "an installer comes from a payload for its system");
        if (*kind != PayloadKind::Zip) {
            fuzz::require(installer->kind == *kind && std::ranges::equal(installer->bytes, payload),
                          "a bare installer is the payload itself");
        }
    }
    return 0;
}
