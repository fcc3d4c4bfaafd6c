// One instance per user, with real processes of the built program: a second launch hands
// over and ends with 0, touching nothing else; an instance killed outright leaves a lock and
// a socket that do not block the next start.
#include <gtest/gtest.h>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include "app/instance_key.h"
#include "app/single_instance.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// Runs the real program with this test's environment (offscreen, XDG folders of its own).
std::unique_ptr<QProcess> launch() {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(TALMIRA_BINARY));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    process->waitForStarted();
    return process;
}

bool ends_with_zero(QProcess& process) {
    if (!wait_until([&] { return process.state() == QProcess::NotRunning; })) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool instance_listening() {
    QLocalSocket probe;
    probe.connectToServer(instance_server_name());
    return probe.waitForConnected(1000);
}

QString data_dir() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ru.talmira.desktop");
}

TEST(SingleInstance, ASecondLaunchHandsOverAndEnds) {
    SingleInstance running(instance_lock_path(), instance_server_name());
    ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
    QSignalSpy shown(&running, &SingleInstance::showRequested);

    auto second = launch();
    EXPECT_TRUE(ends_with_zero(*second));
    EXPECT_TRUE(wait_until([&] { return shown.count() == 1; }));
    EXPECT_FALSE(QDir(data_dir()).exists()) << "a second launch opens no database";

    // In-process too: the claim of a later instance hands over.
    SingleInstance later(instance_lock_path(), instance_server_name());
    EXPECT_EQ(later.claim(), SingleInstance::Role::HandedOver);
    EXPECT_TRUE(wait_until([&] { return shown.count() == 2; }));
}

TEST(SingleInstance, TwoProgramsAndAKilledOne) {
    auto first = launch();
    ASSERT_TRUE(wait_until(instance_listening));
    EXPECT_TRUE(
        wait_until([] { return QFile::exists(data_dir() + QStringLiteral("/dorvane.sqlite3")); }));

    auto second = launch();
    EXPECT_TRUE(ends_with_zero(*second));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed outright: its lock file and socket file stay behind.
    first->kill();
    first->waitForFinished();
    ASSERT_TRUE(QFile::exists(instance_lock_path()));
    ASSERT_TRUE(QFile::exists(instance_server_name()));
    EXPECT_FALSE(instance_listening());

    auto third = launch();
    ASSERT_TRUE(wait_until(instance_listening));
    auto fourth = launch();
    EXPECT_TRUE(ends_with_zero(*fourth));
    EXPECT_EQ(third->state(), QProcess::Running);

    third->terminate();
    third->waitForFinished();
}

TEST(SingleInstance, AStaleLockOfADeadProcessIsTakenOver) {
    // A lock file naming a process that no longer exists.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 dead_pid = gone.processId();
    gone.waitForFinished();
    QFile lock(instance_lock_path());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(dead_pid) + "\ntalmira\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();

    SingleInstance instance(instance_lock_path(), instance_server_name());
    EXPECT_EQ(instance.claim(), SingleInstance::Role::Primary);
    EXPECT_TRUE(instance_listening());
}

}  // namespace
}  // namespace talmira::app::test
