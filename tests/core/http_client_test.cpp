// The programs' HTTP client at a real receiver: a login and the headers a request carries
// (tokens among them) follow a redirect on the same server, and never one to another.
#include <gtest/gtest.h>

#include "../support/http_receiver.h"
#include "core/http_client.h"

namespace talmira {
namespace {

using testing::HttpReceiver;

TEST(HttpClient, ALoginAndTokensStayWithTheServerTheyWereGivenFor) {
    HttpReceiver first;
    HttpReceiver other;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(other.port(), 0);
    first.answer("/moved-here", 307, "", "text/plain", {{"Location", "/here"}});
    first.answer("/moved-away", 307, "", "text/plain", {{"Location", other.url("/there")}});
    const auto send = [](const std::string& url) {
        return http_send(HttpRequest{.method = "POST",
                                     .url = url,
                                     .body = "{}",
                                     .content_type = "application/json",
                                     .headers = {{"X-Gotify-Key", "secret-token"}},
                                     .user = "alerts",
                                     .password = "secret-pass"});
    };
    ASSERT_TRUE(send(first.url("/moved-here")));
    ASSERT_EQ(first.received().size(), 2u);
    const auto kept = first.received()[1];
    EXPECT_EQ(kept.target, "/here");
    EXPECT_EQ(kept.method, "POST") << "a 307 repeats the request as it was";
    EXPECT_EQ(kept.header("x-gotify-key"), "secret-token");
    EXPECT_TRUE(kept.header("authorization").starts_with("Basic "));

    ASSERT_TRUE(send(first.url("/moved-away")));
    ASSERT_EQ(other.received().size(), 1u);
    const auto away = other.received()[0];
    EXPECT_EQ(away.target, "/there");
    EXPECT_EQ(away.header("x-gotify-key"), "");
    EXPECT_EQ(away.header("authorization"), "");
    EXPECT_EQ(away.body, "{}");
}

}  // namespace
}  // namespace talmira
