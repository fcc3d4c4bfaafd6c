// Start-up of the real program when the database cannot be had: the step's message on
// stderr, a non-zero exit, and no instance left running.
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>

#include "test_support.h"

namespace talmira::app::test {
namespace {

TEST(Startup, ADataDirThatCannotBeCreatedEndsStartUp) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TALMIRA_BINARY));
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return app.state() == QProcess::NotRunning; }));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    const QString report = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(report.startsWith(QStringLiteral("failed to create app data dir: ")))
        << report.toStdString();
    EXPECT_EQ(report.count(QLatin1Char('\n')), 1) << "one line, nothing else on the console";
    EXPECT_FALSE(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                               QStringLiteral("/ru.talmira.desktop.lock")));
}

}  // namespace
}  // namespace talmira::app::test
