#pragma once
// Delivers the backups' pings over HTTP on the GUI thread's event loop, without ever blocking
// it: each request runs asynchronously, so a slow or dead server holds up neither a check nor
// the window. For each backup the pings go one at a time in the order they were handed over,
// so a monitor hears a run's start before its end.
//
// Every request: at most `timeout` without an answer, up to three tries with growing pauses
// when the server could not be reached or answered 5xx, 408 or 429; redirects only to
// http(s), never from https to http; no cookies kept or sent; the app's own User-Agent. The
// outcome of the last try is told to `delivered`, with a Russian line that names the host only:
// the address may hold a secret token, and it reaches no text of this class.
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ping_outbox.h"

class QNetworkReply;

namespace talmira::app {

struct PingOptions {
    std::chrono::milliseconds timeout{10'000};
    // Before the second and the third try.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(3),
                                                  std::chrono::seconds(10)};
    // Trusted beside the system's authorities; tests trust their own server with it.
    QList<QSslCertificate> extra_ca_certificates;
};

class PingSender final : public QObject, public PingOutbox {
  public:
    // Called on the GUI thread when a ping's last try has ended: `failure` is none when it
    // was delivered.
    using Delivered = std::function<void(const std::string& backup_id, const std::string& ping_url,
                                         const std::optional<std::string>& failure)>;

    // Made on the GUI thread, and lives there.
    PingSender(PingOptions options, Delivered delivered);

    // Any thread; returns at once.
    void send(const std::string& backup_id, const std::string& ping_url,
              PingRequest request) override;

  private:
    struct Pending {
        std::string ping_url;
        PingRequest request;
        int tries = 0;
    };

    void enqueue(const std::string& backup_id, Pending pending);
    void start_next(const std::string& backup_id);
    void attempt(const std::string& backup_id);
    void finished(const std::string& backup_id, QNetworkReply* reply);

    PingOptions options_;
    Delivered delivered_;
    QNetworkAccessManager network_;
    // The pings of each backup, the first one under way; a backup without any has no entry.
    std::map<std::string, std::deque<Pending>> queues_;
};

// The line for a ping that could not be delivered to `host`.
std::string ping_failure_text(const std::string& host, const std::string& reason);

}  // namespace talmira::app
