// Start-up of the real program when the database cannot be had: the step's message on
// stderr, a non-zero exit, and no instance left running.
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>

#include "app/startup_report.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// A plain file stands where the data home should be a folder, so creating a directory beneath it
// fails even for root, whom missing permissions would not stop.
TEST(Startup, ADataDirThatCannotBeCreatedEndsStartUp) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess app;
    // The changed variable goes to the child alone. The rest is inherited, so the XDG_RUNTIME_DIR
    // read below is the one the program was given.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocker);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TALMIRA_BINARY));
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return app.state() == QProcess::NotRunning; }));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    const QString report = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(report.startsWith(QStringLiteral("failed to create app data dir: ")))
        << report.toStdString();
    EXPECT_EQ(report.count(QLatin1Char('\n')), 1)
        << "one line, nothing else on the console: " << report.toStdString();
    EXPECT_FALSE(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                               QStringLiteral("/ru.talmira.desktop.lock")));
}

// A known step followed by a colon is replaced, and the cause after it stays as it was. The last
// two rows come back unchanged: "failed to init schemata" begins like the first row's step but has
// no colon there, so matching on the bare beginning would wrongly translate it.
TEST(Startup, TheReportSpeaksRussianAndKeepsTheCause) {
    const struct Case {
        const char* error;
        const char* text;
    } cases[] = {
        {"failed to init schema: file is not a database",
         "Не удалось подготовить базу данных: file is not a database"},
        {"failed to create app data dir: Permission denied",
         "Не удалось создать папку для данных программы: Permission denied"},
        {"failed to open sqlite database: unable to open database file",
         "Не удалось открыть базу данных: unable to open database file"},
        {"app data dir must resolve: HOME is not set",
         "Не удалось найти папку для данных программы: HOME is not set"},
        {"failed to set busy_timeout: out of memory",
         "Не удалось настроить базу данных: out of memory"},
        {"no system tray", "no system tray"},  // not ours to translate
        {"failed to init schemata", "failed to init schemata"},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_failure_text(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace talmira::app::test
