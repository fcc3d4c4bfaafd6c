#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests, plain or over TLS. It answers
// each path from a table (404 for any other), one request per connection, on the thread it
// was made on, and records what it was asked.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QTcpSocket;

namespace talmira::app::test {

struct Response {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    // Without it the body ends with the connection.
    bool content_length = true;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// Bytes sent as they are, for answers no correct server gives: a Content-Length that is not
// the body's, or a connection left open after the body.
struct RawResponse {
    QByteArray bytes;
    bool hang_up = true;
};

struct SeenRequest {
    QByteArray method;
    QByteArray path;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;                           // as long as its Content-Length said
};

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// A certificate for 127.0.0.1 alone, made with the openssl tool, and its key; none when the
// tool failed. Trusted by nothing until a test says so.
std::optional<TlsIdentity> make_loopback_identity();

class HttpTestServer : public QTcpServer {
  public:
    explicit HttpTestServer(std::optional<TlsIdentity> tls = {});

    // Listens on 127.0.0.1 on a free port; false when it cannot.
    bool start();
    // "http(s)://<host>:<port><path>".
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    void serve(const QByteArray& path, Response response);
    void serve(const QByteArray& path, RawResponse response);
    // Answers the requests for `path` with these in turn, the last one for all that follow.
    void serve_in_turn(const QByteArray& path, std::vector<Response> responses);
    // Takes requests for `path` and never answers them.
    void stall(const QByteArray& path);

    std::vector<SeenRequest> requests;

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void take(QTcpSocket* socket, QByteArray& buffer);

    std::optional<TlsIdentity> tls_;
    std::map<QByteArray, Response> routes_;
    std::map<QByteArray, RawResponse> raw_routes_;
    std::map<QByteArray, std::vector<Response>> turns_;
    std::set<QByteArray> stalled_;
};

}  // namespace talmira::app::test
