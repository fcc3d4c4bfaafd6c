// The computer's name, as alerts say where they come from.
#include "platform/machine_name.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "base/utf8.h"

namespace talmira::platform {
namespace {

TEST(MachineName, IsTheSystemsNameOnOneLine) {
    const std::string name = machine_name();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(is_valid_utf8(name)) << quote_input(name);
    EXPECT_TRUE(std::ranges::none_of(name, [](char c) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, so 0xC3
        // would read as -61 and count as a control character.
        return static_cast<unsigned char>(c) < 0x20;
    })) << quote_input(name);
#ifndef _WIN32
    utsname system{};
    // Stops here on failure, since nodename is only filled in when uname succeeds.
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(name, system.nodename);
#endif
}

}  // namespace
}  // namespace talmira::platform
