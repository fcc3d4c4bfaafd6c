// The web server the notification tests send to (tests/support/http_receiver.h), spoken to
// over a bare socket: what it records of a request and how it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/http_receiver.h"
#include "raw_client.h"

namespace talmira::testing {
namespace {

// Sends one whole request and reads until the server closes the connection. A failed connection is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string send_request(const HttpReceiver& server, const std::string& request) {
    RawClient client(server.port());
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.read_to_end();
}

TEST(HttpReceiver, RecordsTheRequestLineHeadersInOrderWithLowerCasedNamesAndTheBody) {
    HttpReceiver server;
    // Port 0 means the server is not listening, and nothing after this would make sense.
    ASSERT_NE(server.port(), 0);
    // The length sent below counts bytes, not letters: the four Cyrillic letters take eight, so
    // these 29 characters make 33 bytes.
    const std::string body = R"({"title":"Фото","priority":5})";
    // The key has spaces on both sides that must be trimmed, and the tags come twice with
    // different capitals.
    const std::string answer = send_request(server,
                                            "POST /message?token=abc HTTP/1.1\r\n"
                                            "Host: 127.0.0.1\r\n"
                                            "X-Gotify-Key:  secret \r\n"
                                            "Content-Type: application/json\r\n"
                                            "Tags: warning\r\n"
                                            "tags: floppy_disk\r\n"
                                            "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nOK");
    // Waits until the request has been recorded, so that taking the first element below is sound.
    ASSERT_TRUE(server.wait_for(1));
    const auto request = server.received()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/message?token=abc");
    // A list of pairs and not a map: the order of arrival is compared, and both tags must be kept.
    const HttpHeaders expected = {{"host", "127.0.0.1"},
                                  {"x-gotify-key", "secret"},
                                  {"content-type", "application/json"},
                                  {"tags", "warning"},
                                  {"tags", "floppy_disk"},
                                  {"content-length", std::to_string(body.size())}};
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.header("X-Gotify-Key"), "secret");
    EXPECT_EQ(request.header("Tags"), "warning");  // the first of two
    // A header that was not sent reads as an empty string.
    EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_EQ(request.body, body);
}

TEST(HttpReceiver, TakesTheBodyHoweverItIsSent) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // sent one after another
        std::string body;
    };
    // In the chunked case the sizes are bytes: 4 for two Cyrillic letters, then 3 for one more
    // letter and a line feed, and 0 ends the body. The first piece stops before the line end that
    // closes its chunk, so the server has to go on with a chunk across two sends.
    const std::vector<Case> cases = {
        {"after 100 Continue, in a piece of its own",
         {"PUT /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "abcde"},
         "abcde"},
        {"in chunks, one with an extension",
         {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nВс",
          "\r\n3;x=y\r\nё\n\r\n0\r\n\r\n"},
         "Всё\n"},
        {"none at all", {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so its first recorded request is the one just sent.
        HttpReceiver server;
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        for (const auto& piece : c.pieces) {
            client.send(piece);
            // The client waits for it before it sends the body.
            if (piece.find("Expect: 100-continue") != piece.npos) {
                // The interim answer has to be read off here; otherwise the final read would begin
                // with it instead of the 200.
                EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.1 200 OK\r\n"));
        ASSERT_TRUE(server.wait_for(1));
        EXPECT_EQ(server.received()[0].body, c.body);
    }
}

TEST(HttpReceiver, AnswersFromItsTableByTheLongestPrefixAndOtherwiseWithOk) {
    HttpReceiver server;
    // The shorter prefix is entered first and also fits the sendMessage target, so the 429 below
    // shows that length decides and not the order of entry.
    server.answer("/bot", 200, R"({"ok":true})", "application/json");
    server.answer("/bot123:ABC/sendMessage", 429,
                  R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})",
                  "application/json", {{"Retry-After", "7"}});
    server.answer("/message", 401, R"({"error":"Unauthorized"})", "application/json");
    server.answer("/message", 403, "no", "text/plain");  // the later answer for a prefix holds
    struct Case {
        const char* target;
        std::string status_line;
        std::string body;
        std::string header;  // a line the answer holds
    };
    // The target with a query still falls under its prefix, and the last one fits no entry, so it
    // gets the plain OK.
    const std::vector<Case> cases = {
        {"/bot123:ABC/getMe", "HTTP/1.1 200 OK", R"({"ok":true})",
         "Content-Type: application/json"},
        {"/bot123:ABC/sendMessage", "HTTP/1.1 429 Too Many Requests",
         R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})", "Retry-After: 7"},
        {"/message?token=x", "HTTP/1.1 403 Forbidden", "no", "Content-Length: 2"},
        {"/alerts", "HTTP/1.1 200 OK", "OK", "Content-Type: text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string answer =
            send_request(server, std::string("POST ") + c.target + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
        // The line ends on both sides make sure that a whole header line is matched and not part
        // of a longer one.
        EXPECT_NE(answer.find("\r\n" + c.header + "\r\n"), std::string::npos) << answer;
    }
    // One server takes all the cases, and each request must be recorded once.
    EXPECT_EQ(server.received().size(), cases.size());
}

TEST(HttpReceiver, WhileHoldingRecordsTheRequestAndNeverAnswers) {
    HttpReceiver server;
    // Set before the client connects, so the request cannot be answered first.
    server.hold = true;
    RawClient held(server.port());
    held.send("POST /ping HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    ASSERT_TRUE(server.wait_for(1));
    EXPECT_EQ(server.received()[0].body, "hi");
    // The request is already recorded, so an empty read after a second means that the answer was
    // held back, not that the request was still on its way.
    EXPECT_EQ(held.read_to_end(std::chrono::seconds(1)), "");

    // The held client is still open here, so this also shows that it does not keep a new
    // connection from being answered.
    server.hold = false;
    EXPECT_TRUE(send_request(server, "POST /ping HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace talmira::testing
