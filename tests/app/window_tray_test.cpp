// The window's close request, bringing it forward, and the tray icon with its menu.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>

#include "app/app_config.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "app/web_page.h"
#include "app/window_host.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

// The path names an image compiled into the binary as a Qt resource, so the tests need no icon
// file on disk.
QIcon app_icon() {
    return QIcon(QStringLiteral(":/talmira/icon-32.png"));
}

TEST(MainWindow, OpensAsConfigured) {
    QObject channel;
    MainWindow window(channel);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Тальмира"));
    EXPECT_EQ(window.size(), QSize(800, 600));
    // The page sets its address asynchronously, so the test polls for it; the null check comes
    // first because page() can be null.
    EXPECT_TRUE(wait_until([&] {
        return window.page() &&
               window.page()->url() == QUrl(QStringLiteral("talmira://app/index.html"));
    }));
    // An icon whose image can't be read gives a null pixmap of size 0x0, so the size check also
    // shows that the resource was found.
    const QImage icon = app_icon().pixmap(32, 32).toImage();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_TRUE(icon.hasAlphaChannel());
}

TEST(MainWindow, CloseHidesOrMinimisesWithoutATray) {
    struct Case {
        bool tray;
        bool visible_after;
        bool minimised_after;
        QList<bool> told;  // what shownChanged said
    };
    // With a tray, show, close and show again report true, false, true. Without one, closing only
    // minimises, which Qt still counts as visible, so the single true from the first show is all
    // that is reported.
    for (const Case& c :
         {Case{true, false, false, {true, false, true}}, Case{false, true, true, {true}}}) {
        QObject channel;
        MainWindow window(channel);
        QList<bool> told;
        // Connected before show(), or the first true would be missed.
        QObject::connect(&window, &MainWindow::shownChanged, [&](bool shown) { told << shown; });
        window.set_tray_probe([&] { return c.tray; });
        window.show();
        // QWidget::close() returns false when the close event is ignored, even though the window
        // has been hidden or minimised by then.
        EXPECT_FALSE(window.close()) << "the close is never accepted";
        EXPECT_EQ(window.isVisible(), c.visible_after) << c.tray;
        EXPECT_EQ(window.isMinimized(), c.minimised_after) << c.tray;

        show_main_window(window);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
        EXPECT_EQ(told, c.told) << c.tray;
    }
}

TEST(MainWindow, BuildsItsPageWhenFirstShownAndKeepsIt) {
    QObject channel;
    MainWindow window(channel);
    EXPECT_EQ(window.page(), nullptr) << "a window never shown has no page";
    EXPECT_EQ(window.view(), nullptr);
    window.show();
    WebPage* page = window.page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window.view()->page(), page);
    for (int round = 0; round < 3; ++round) {
        window.hide();
        // Lets events queued by the hide run before the window comes back, so a page dropped in
        // response to them would show up as a changed pointer.
        QApplication::processEvents();
        show_main_window(window);
        EXPECT_EQ(window.page(), page) << round;
    }
}

TEST(MainWindow, TheReleaseDelayIsAMinuteUnlessTheTestsSetIt) {
    EXPECT_EQ(kPageReleaseDelay, std::chrono::minutes(1));
    // An override counts only when the whole text is a non-negative number that fits: "0" gives no
    // delay, while a sign, a unit, a leading space or an overflow falls back to the default. A
    // null entry means the variable is unset, which is distinct from empty.
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {nullptr, kPageReleaseDelay},
        {"", kPageReleaseDelay},
        {"1500", std::chrono::milliseconds(1500)},
        {"0", std::chrono::milliseconds(0)},
        {"-5", kPageReleaseDelay},
        {"15s", kPageReleaseDelay},
        {" 15", kPageReleaseDelay},
        {"99999999999999999999999", kPageReleaseDelay},
    };
    for (const auto& [text, delay] : cases) {
        if (text)
            qputenv("TALMIRA_TEST_PAGE_RELEASE_MS", text);
        else
            qunsetenv("TALMIRA_TEST_PAGE_RELEASE_MS");
        EXPECT_EQ(page_release_delay(), delay) << (text ? text : "(unset)");
    }
    // The environment belongs to the whole process, so a leftover value would reach tests that run
    // later.
    qunsetenv("TALMIRA_TEST_PAGE_RELEASE_MS");
}

TEST(Tray, HasTheIconTooltipAndMenu) {
    QWidget window;
    auto tray = build_tray(app_icon(), [&] { show_main_window(window); });
    // The error is read only when the assertion fails, which is the only time there is one.
    ASSERT_TRUE(tray.has_value()) << tray.error();
    QSystemTrayIcon& icon = (*tray)->icon();
    EXPECT_TRUE(icon.isVisible());
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Тальмира"));
    EXPECT_FALSE(icon.icon().isNull());
    EXPECT_EQ(icon.contextMenu(), &(*tray)->menu());
    QStringList items;
    // Joins each action's id and label, and fixes their order too: the tests below trigger the
    // actions by position, 0 to show and 1 to quit.
    for (QAction* action : (*tray)->menu().actions())
        items << action->data().toString() + QLatin1Char('=') + action->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("show=Открыть"), QStringLiteral("quit=Выход")}));

    // A null icon is refused with an error instead of giving a tray entry with nothing to see.
    EXPECT_FALSE(build_tray(QIcon(), [] {}).has_value());
}

TEST(Tray, OnlyALeftClickOrOpenShowsTheWindow) {
    QWidget window;
    auto tray = build_tray(app_icon(), [&] { show_main_window(window); });
    ASSERT_TRUE(tray.has_value());
    using R = QSystemTrayIcon::ActivationReason;
    for (R ignored : {R::Context, R::DoubleClick, R::MiddleClick, R::Unknown}) {
        (*tray)->handle_tray_event(ignored);
        EXPECT_FALSE(window.isVisible()) << ignored;
    }
    (*tray)->handle_menu_event(QStringLiteral("other"));
    EXPECT_FALSE(window.isVisible());

    (*tray)->handle_tray_event(R::Trigger);
    EXPECT_TRUE(window.isVisible());

    // Hidden again so that the menu action, not the earlier click, has to be what makes it
    // visible.
    window.hide();
    (*tray)->menu().actions().at(0)->trigger();
    EXPECT_TRUE(window.isVisible());

    window.showMinimized();
    (*tray)->handle_tray_event(R::Trigger);
    EXPECT_FALSE(window.isMinimized());

    // Or a click on a notification the icon showed (how Windows shows them).
    window.hide();
    emit(*tray)->icon().messageClicked();
    EXPECT_TRUE(window.isVisible());
}

TEST(Tray, QuitEndsTheEventLoopWithZero) {
    QWidget window;
    auto tray = build_tray(app_icon(), [&] { show_main_window(window); });
    ASSERT_TRUE(tray.has_value());
    // The zero timer fires only once exec() is running; a quit triggered before that would not end
    // the loop, and the test would hang.
    QTimer::singleShot(0, [&] { (*tray)->menu().actions().at(1)->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
    // The tray object is still alive here, so the icon was taken down by quitting and not by its
    // destructor.
    EXPECT_FALSE((*tray)->icon().isVisible());
}

}  // namespace
}  // namespace talmira::app::test
