#pragma once
// One running instance per user. The first launch holds a lock file for its whole life and
// listens on a user-only local socket; a later launch finds the lock taken, sends "show" to
// that socket and ends. A lock left by an instance that died (its PID gone) is taken over,
// and a socket file it left is removed before listening.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

namespace talmira::app {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Role { Primary, HandedOver };

    SingleInstance(const QString& lock_path, const QString& server_name, QObject* parent = nullptr);

    // Primary: this process is the instance and listens for later launches.
    // HandedOver: another instance runs and was asked to show its window.
    Role claim();

    // Lets go of the lock and the socket (at exit).
    void release();

  signals:
    void showRequested();

  private:
    bool hand_over(int timeout_ms);
    void listen();

    QLockFile lock_;
    QString server_name_;
    QLocalServer server_;
};

}  // namespace talmira::app
