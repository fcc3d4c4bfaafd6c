#pragma once
// What both of the app's processes (the app in the tray and its window process) set up alike
// before and after creating their QApplication.
class QApplication;

namespace talmira::app {

// Neither process writes to a console: Qt's messages (and the web engine's) are dropped.
void drop_qt_messages();

// The identifier names the app to the desktop (notifications, the window's class and app id,
// the web engine's data folder); the product speaks Russian only. Before the QApplication.
void name_application();

// Qt's own texts (dialog buttons, the folder picker) in the product's language, and the
// installed theme icon when there is one (so the window, the tray and the notifications show
// the same picture), the embedded one otherwise. After the QApplication.
void dress_application(QApplication& qt);

}  // namespace talmira::app
