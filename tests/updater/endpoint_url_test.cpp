/*
 * Checks how an endpoint URL gets its placeholders filled from a Target and a version string. A
 * table compares whole results for plain and percent-encoded placeholders, and a second test shows
 * that text put in by one substitution is left alone by the next.
 */
#include "updater/endpoint_url.h"

#include <gtest/gtest.h>

namespace talmira::updater {
namespace {

TEST(EndpointUrl, SubstitutesVariables) {
    // Three different values, so a mix-up of fields shows in the result: {{target}} gives windows,
    // {{arch}} x86_64 and {{bundle_type}} msi.
    const Target windows{"windows", "x86_64", "msi"};
    const struct {
        std::string_view url;
        std::string_view version;
        std::string_view expected;
    } cases[] = {
        {"https://u.example/updates/latest.json", "0.2.5", "https://u.example/updates/latest.json"},
        {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.2.5",
         "https://u.example/windows/x86_64/msi/0.2.5"},
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D"
         "&b=%7b%7bbundle_type%7d%7d",
         "0.2.5", "https://u.example/windows-x86_64?v=0.2.5&b=msi"},
        // The version is URL-encoded: '+' of build metadata would otherwise read as a space.
        {"https://u.example/?v={{current_version}}", "1.0.0-rc.1+build 7",
         "https://u.example/?v=1.0.0-rc.1%2Bbuild%207"},
        // Repeated and unknown placeholders.
        {"{{arch}}{{arch}}/{{unknown}}/{{target", "1.0.0", "x86_64x86_64/{{unknown}}/{{target"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substitute_endpoint_variables(c.url, c.version, windows), c.expected) << c.url;
    }
}

TEST(EndpointUrl, InsertedValuesAreNotScannedAgain) {
    // The target's name is itself a placeholder; a second scan would turn /{{arch}} into /x86_64.
    const Target odd{"{{arch}}", "x86_64", "unknown"};
    EXPECT_EQ(substitute_endpoint_variables("/{{target}}", "1.0.0", odd), "/{{arch}}");
}

}  // namespace
}  // namespace talmira::updater
