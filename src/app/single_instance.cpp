#include "app/single_instance.h"

#include <QLocalSocket>
#include <QThread>

#include "app/foreground.h"

namespace talmira::app {
namespace {

constexpr char kShowRequest[] = "show\n";

}  // namespace

SingleInstance::SingleInstance(const QString& lock_path, const QString& server_name,
                               QObject* parent)
    : QObject(parent), lock_(lock_path), server_name_(server_name) {
    // Staleness by process only: a lock is never taken from a live instance however old.
    lock_.setStaleLockTime(0);
}

SingleInstance::Role SingleInstance::claim() {
    if (lock_.tryLock(0)) {
        listen();
        return Role::Primary;
    }
    // The holder may have died without its lock being recognised as stale yet, or it may be
    // alive and still starting its server; try both for a short while.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (hand_over(500)) return Role::HandedOver;
        lock_.removeStaleLockFile();
        if (lock_.tryLock(0)) {
            listen();
            return Role::Primary;
        }
        QThread::msleep(200);
    }
    // A live holder that never answers: still another instance, so this launch ends.
    return Role::HandedOver;
}

void SingleInstance::release() {
    server_.close();
    lock_.unlock();
}

bool SingleInstance::hand_over(int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(server_name_);
    if (!socket.waitForConnected(timeout_ms)) return false;
    allow_server_to_take_foreground(socket);
    socket.write(kShowRequest);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeout_ms)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeout_ms);
    return true;
}

void SingleInstance::listen() {
    // A socket file left by an instance that died would make listen() fail.
    QLocalServer::removeServer(server_name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Without the server the app still runs; later launches then end without showing it.
    if (!server_.listen(server_name_)) return;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine())
                    if (socket->readLine() == kShowRequest) emit showRequested();
            });
        }
    });
}

}  // namespace talmira::app
