/*
 * Answers HTTP requests on loopback from tables that the test fills in, over plain or TLS sockets.
 * Each accepted connection gets its own buffer, and arriving bytes go to take(), which waits for
 * one whole request, records it and picks the answer. A stalled path comes first, then a raw
 * answer, then answers in turn, then the plain route, then 404. Nothing here is locked and
 * everything runs from the event loop of the server's thread, so that loop must run for a test to
 * get an answer.
 */
#include "http_test_server.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>

namespace talmira::app::test {

std::optional<TlsIdentity> make_loopback_identity() {
    // Deleted with its contents on return, so certificate and key are both read into memory before
    // then.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Talmira test server"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // With standard input closed, a prompt from the tool would meet end of file instead of waiting
    // for an answer.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(120'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return std::nullopt;
    // An unreadable file gives empty bytes, which parse to a null certificate or key and end in
    // nullopt below.
    const auto read_all = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    TlsIdentity identity{QSslCertificate(read_all(cert), QSsl::Pem),
                         QSslKey(read_all(key), QSsl::Ec, QSsl::Pem)};
    if (identity.certificate.isNull() || identity.key.isNull()) return std::nullopt;
    return identity;
}

HttpTestServer::HttpTestServer(std::optional<TlsIdentity> tls) : tls_(std::move(tls)) {}

bool HttpTestServer::start() {
    return listen(QHostAddress::LocalHost, 0);
}

// Needs start() to have succeeded, since the port is only known then. The path brings its own
// slash and is put in last, so a "%20" in it is not taken for a placeholder.
QString HttpTestServer::url(const QString& path, const QString& host) const {
    return QStringLiteral("%1://%2:%3%4")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(serverPort())
        .arg(path);
}

void HttpTestServer::serve(const QByteArray& path, Response response) {
    routes_[path] = std::move(response);
}

void HttpTestServer::serve(const QByteArray& path, RawResponse response) {
    raw_routes_[path] = std::move(response);
}

// These win over a plain route for the same path; an empty list falls back to that route.
void HttpTestServer::serve_in_turn(const QByteArray& path, std::vector<Response> responses) {
    turns_[path] = std::move(responses);
}

void HttpTestServer::stall(const QByteArray& path) {
    stalled_.insert(path);
}

void HttpTestServer::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = nullptr;
    if (tls_) {
        auto* secure = new QSslSocket(this);
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            return;
        }
        secure->setLocalCertificate(tls_->certificate);
        secure->setPrivateKey(tls_->key);
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // Shared with the lambda below, so the bytes gathered so far last from one readyRead to the
    // next.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket, buffer] { take(socket, *buffer); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate drops the connection mid-handshake.
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->abort(); });
}

void HttpTestServer::take(QTcpSocket* socket, QByteArray& buffer) {
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;

    const QList<QByteArray> lines = buffer.left(end).split('\n');
    SeenRequest seen;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    seen.method = start.value(0);
    seen.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            seen.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
    }
    const qsizetype length = seen.headers["content-length"].toLongLong();
    // With the blank line found at 50 and a length of 10, 64 bytes are needed. Until then nothing
    // is recorded, and the head is parsed again on the next arrival.
    if (buffer.size() < end + 4 + length) return;  // the rest of the body is still coming
    seen.body = buffer.mid(end + 4, length);
    buffer.clear();
    requests.push_back(seen);
    if (stalled_.count(seen.path) != 0) return;
    if (const auto raw = raw_routes_.find(seen.path); raw != raw_routes_.end()) {
        socket->write(raw->second.bytes);
        if (raw->second.hang_up) socket->disconnectFromHost();
        return;
    }

    const auto route = routes_.find(seen.path);
    Response response = route != routes_.end()
                            ? route->second
                            : Response{404, "Not Found", "no such path", true, {}};
    if (auto turn = turns_.find(seen.path); turn != turns_.end() && !turn->second.empty()) {
        response = turn->second.front();
        // The last answer is never erased: given A and B, the requests get A, B, B and so on.
        if (turn->second.size() > 1) turn->second.erase(turn->second.begin());
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason +
                      "\r\nConnection: close\r\n";
    if (response.content_length)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n" + response.body);
    // Closes only after the pending bytes are written, which also marks the end of a body sent
    // without a length.
    socket->disconnectFromHost();
}

}  // namespace talmira::app::test
