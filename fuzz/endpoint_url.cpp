// The configured endpoint URL and the values put into its placeholders: the URL on the
// first line, the running version on the second, the target's os, arch and installer kind
// on the next three.
#include "updater/endpoint_url.h"
#include "base/percent_encode.h"
#include "fuzz_input.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // percent_encode writes upper-case hex only
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Undoes percent_encode, refusing anything it would not have written.
bool url_decode(std::string_view encoded, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            if (!is_unreserved(encoded[i])) return false;
            out += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size()) return false;
        const int hi = hex_value(encoded[i + 1]);
        const int lo = hex_value(encoded[i + 2]);
        if (hi < 0 || lo < 0) return false;
        const char decoded = static_cast<char>(hi * 16 + lo);
        if (is_unreserved(decoded)) return false;  // those stay as they are
        out += decoded;
        i += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talmira::updater;
    namespace fuzz = talmira::fuzz;
    const fuzz::Input input(data, size);
    std::string_view rest = input.text();
    const std::string_view url = fuzz::take_line(rest);
    const std::string_view version = fuzz::take_line(rest);
    Target target;
    target.os = fuzz::take_line(rest);
    target.arch = fuzz::take_line(rest);
    target.installer_kind = fuzz::take_line(rest);

    std::string decoded;
    const std::string encoded = talmira::percent_encode(input.text());
    fuzz::require(url_decode(encoded, decoded), "percent_encode writes unreserved bytes and %XX",
                  encoded);
    fuzz::require(decoded == input.text(), "percent_encode loses nothing", encoded);

    const std::string substituted = substitute_endpoint_variables(url, version, target);
    const bool has_placeholder = url.find("{{") != std::string_view::npos ||
                                 url.find("%7B%7B") != std::string_view::npos ||
                                 url.find("%7b%7b") != std::string_view::npos;
    if (!has_placeholder) {
        fuzz::require(substituted == url, "a URL without placeholders is left as it is",
                      substituted);
    }
    return 0;
}
