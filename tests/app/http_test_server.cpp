#include "http_test_server.h"

#include <QSslSocket>
#include <memory>

namespace talmira::app::test {

HttpTestServer::HttpTestServer(std::optional<TlsIdentity> tls) : tls_(std::move(tls)) {}

bool HttpTestServer::start() {
    return listen(QHostAddress::LocalHost, 0);
}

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
    buffer.clear();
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
    requests.push_back(seen);
    if (stalled_.count(seen.path) != 0) return;
    if (const auto raw = raw_routes_.find(seen.path); raw != raw_routes_.end()) {
        socket->write(raw->second.bytes);
        if (raw->second.hang_up) socket->disconnectFromHost();
        return;
    }

    const auto route = routes_.find(seen.path);
    const Response response = route != routes_.end()
                                  ? route->second
                                  : Response{404, "Not Found", "no such path", true, {}};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason +
                      "\r\nConnection: close\r\n";
    if (response.content_length)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n" + response.body);
    socket->disconnectFromHost();
}

}  // namespace talmira::app::test
