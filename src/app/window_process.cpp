#include "app/window_process.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_link.h"
#include "app/main_window.h"
#include "app/page_scheme.h"
#include "app/process_setup.h"
#include "app/window_bridge.h"

namespace talmira::app {
namespace {

void prepare_web_engine() {
    // The web engine's processes write their log to the console past Qt's message handler
    // (a zygote that outlives a start-up that failed says so there): only its fatal errors
    // are let through. Flags set by whoever started the app stay.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --log-level=3");
    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

int run_window(int argc, char** argv) {
    drop_qt_messages();
    // The token is read once and cleared, so that neither the web engine's processes nor
    // anything the page opens inherits it.
    const QByteArray token = qgetenv(kWindowTokenVariable);
    qunsetenv(kWindowTokenVariable);
    if (argc != 3 || std::strcmp(argv[1], kWindowServerOption) != 0 || token.isEmpty()) {
        std::fputs(
            "talmira-window: this is the window of Тальмира and is started by it; "
            "start talmira instead\n",
            stderr);
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[2]);
    prepare_web_engine();
    name_application();
    // Only a program name reaches Qt, and the app's own: the window keeps the class and
    // instance name the desktop knows the app by, and no switch of Qt or its web engine is
    // taken from the command line (one opens a remote-debugging port onto the page).
    char program[] = "talmira";
    int qt_argc = 1;
    char* qt_argv[] = {program, nullptr};
    QApplication qt(qt_argc, qt_argv);
    dress_application(qt);
    QApplication::setQuitOnLastWindowClosed(false);

    AppLink link;
    WindowBridge bridge([&link](int id, const QString& name, const QString& args) {
        link.send_call(id, name, args);
    });
    // Created and shown only as the app asks; gone before the application object, so the
    // web engine goes down in order.
    auto window = std::make_unique<MainWindow>(bridge);
    bridge.attach_window(*window);
    QObject::connect(window.get(), &MainWindow::shownChanged, &link, &AppLink::send_shown);
    // Without the app nothing is left to show.
    QObject::connect(
        &link, &AppLink::ended, &qt, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    link.open(server, std::string(token.constData(), static_cast<std::size_t>(token.size())),
              bridge, *window);
    const int code = QApplication::exec();
    window.reset();
    return code;
}

}  // namespace talmira::app
