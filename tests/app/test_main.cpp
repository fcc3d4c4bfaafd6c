// Runs the shell's tests inside one QApplication. Every process gets XDG folders of its own,
// so tests that run in parallel never share a database, a lock or a socket.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/page_scheme.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Headless defaults for a run by hand; CTest sets the same.
    auto set_default = [](const char* name, const char* value) {
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
    };
    set_default("QT_QPA_PLATFORM", "offscreen");
    set_default("QTWEBENGINE_DISABLE_SANDBOX", "1");
    set_default("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/talmira-shell-test-XXXXXX"));
    if (!root.isValid()) return 2;
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = root.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toUtf8());
    }

    talmira::app::register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ru.talmira.desktop"));
    return RUN_ALL_TESTS();
}
