// What a run hands to the ping outbox: through the real check and verification, on a real
// database and folder.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/check_stops.h"
#include "core/ping_status.h"
#include "core/run_alerts.h"

namespace talmira {
namespace {

using testing::CheckFixture;

struct Sent {
    std::string backup_id;
    std::string ping_url;
    PingRequest request;
};

// Keeps what a run sends in memory, in the order of the calls, so a test can compare the whole
// list; nothing goes over the network.
struct RecordingOutbox : PingOutbox {
    std::mutex mutex;
    std::vector<Sent> sent;
    void send(const std::string& backup_id, const std::string& ping_url,
              PingRequest request) override {
        const std::lock_guard lock(mutex);
        sent.push_back({backup_id, ping_url, std::move(request)});
    }
    void test(const std::string&, std::function<void(PingTestResult)>) override {}
    // Reads the list without the mutex, so call it only after the run has returned.
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(s.request.url);
        return out;
    }
};

class RunAlertsTest : public ::testing::Test, public CheckFixture {
  protected:
    const std::string url = "https://hc.example/ping/5f0c8e2a";
    RecordingOutbox outbox;
    RunAlerts alerts{&outbox, nullptr};
    // Fixed once per test: a file written again with this value keeps its date.
    std::int64_t t = now_instant().seconds - 3600;

    RunAlertsTest() {
        env.listener = &alerts;
        add_backup(folder.string());
        // Has no WHERE, so it sets the address on the rows that exist by now; the backup must be
        // added first.
        exec("UPDATE backups SET ping_url = '" + url + "'");
        // Each file's content follows its number: photos/7.jpg holds "jpeg 7", six bytes, as long
        // as the "JPEG 7" that later replaces it.
        for (int i = 0; i < 20; ++i)
            write("photos/" + std::to_string(i) + ".jpg", "jpeg " + std::to_string(i), t);
    }
};

TEST_F(RunAlertsTest, ACheckAndAVerificationTellTheirStartAndTheirEnd) {
    ASSERT_TRUE(check());
    EXPECT_EQ(outbox.urls(), (std::vector<std::string>{url + "/start", url}));
    EXPECT_EQ(outbox.sent[1].request.body, last_run().message);
    EXPECT_EQ(outbox.sent[0].backup_id, "b1");
    EXPECT_EQ(outbox.sent[0].ping_url, url);

    // Same size, same date, other bytes: the verification reads every file and finds it.
    write("photos/7.jpg", "JPEG 7", t);
    // Drops the check's two pings, so that index 0 is the verification's start and index 1 its
    // end.
    outbox.sent.clear();
    ASSERT_TRUE(runner.run(RunKind::verification, "b1"));
    ASSERT_EQ(outbox.urls(), (std::vector<std::string>{url + "/start", url + "/fail"}));
    const std::string& body = outbox.sent[1].request.body;
    // A prefix, not equality: after the recorded message the body goes on with the list of files.
    EXPECT_TRUE(body.starts_with(last_run().message)) << body;
    EXPECT_NE(body.find("Изменились без изменения даты:\nphotos/7.jpg"), std::string::npos) << body;
}

TEST_F(RunAlertsTest, AStoppedCheckSendsNothingAfterItsStart) {
    // The stop is asked for from inside the run, once it is comparing, so the start has already
    // gone out and the end has not.
    announcer.on_progress = [&](const Json& p) {
        if (p["phase"] == "comparing") stops.request_stop("b1");
    };
    auto end = check();
    // A stopped check still returns a value, with its stopped flag set, not an error.
    ASSERT_TRUE(end);
    ASSERT_TRUE(end->stopped);
    EXPECT_EQ(outbox.urls(), (std::vector<std::string>{url + "/start"}));
}

TEST_F(RunAlertsTest, AFolderThatIsGoneIsAFailAndABackupWithoutAnAddressSendsNothing) {
    // Nothing creates this folder. The check still returns a value: a missing folder is a result
    // to record and to ping as a fail.
    exec("UPDATE backups SET path = '" + (tmp / "unplugged").string() + "'");
    ASSERT_TRUE(check());
    ASSERT_EQ(outbox.urls(), (std::vector<std::string>{url + "/start", url + "/fail"}));
    EXPECT_EQ(outbox.sent[1].request.body, last_run().message);

    outbox.sent.clear();
    // The path is put back too, so the silence can come only from the empty address.
    exec("UPDATE backups SET ping_url = '', path = '" + folder.string() + "'");
    ASSERT_TRUE(check());
    EXPECT_TRUE(outbox.sent.empty());
}

TEST_F(RunAlertsTest, ADeliveryIsKeptForTheAddressItWentToOnly) {
    // Answers whether the stored result changed; no failure means the ping was delivered.
    const auto note = [&](const std::string& to, std::optional<std::string> failure) {
        auto g = db.lock().value();
        return note_ping_result(g, "b1", to, failure).value();
    };
    const std::string failed = "Отметка для hc.example не доставлена: сервер ответил кодом 500";
    EXPECT_TRUE(note(url, failed));
    EXPECT_FALSE(note(url, failed));  // nothing new for the card
    EXPECT_EQ(scalar("SELECT ping_failure FROM backups"), failed);
    // A late answer for an address the backup no longer has changes nothing.
    EXPECT_FALSE(note("https://hc.example/old", std::nullopt));
    // Had the addresses not been compared, the old one's success would have cleared this failure.
    EXPECT_EQ(scalar("SELECT ping_failure FROM backups"), failed);
    EXPECT_TRUE(note(url, std::nullopt));
    EXPECT_FALSE(note(url, std::nullopt));
    // ifnull turns only NULL into "none", so an empty string left in the column would not pass.
    EXPECT_EQ(scalar("SELECT ifnull(ping_failure, 'none') FROM backups"), "none");
}

}  // namespace
}  // namespace talmira
