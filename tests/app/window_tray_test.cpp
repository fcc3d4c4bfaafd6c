// The window's close request, bringing it forward, and the tray icon with its menu.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <csignal>

#include "app/app_config.h"

#include "app/main_window.h"
#include "app/tray.h"
#include "app/web_page.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

QIcon app_icon() {
    return QIcon(QStringLiteral(":/talmira/icon-32.png"));
}

TEST(MainWindow, OpensAsConfigured) {
    Bridge bridge;
    MainWindow window(bridge);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Тальмира"));
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_TRUE(wait_until([&] {
        return window.page() &&
               window.page()->url() == QUrl(QStringLiteral("talmira://app/index.html"));
    }));
    const QImage icon = app_icon().pixmap(32, 32).toImage();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_TRUE(icon.hasAlphaChannel());
}

TEST(MainWindow, CloseHidesOrMinimisesWithoutATray) {
    struct Case {
        bool tray;
        bool visible_after;
        bool minimised_after;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
        Bridge bridge;
        MainWindow window(bridge);
        window.set_tray_probe([&] { return c.tray; });
        window.show();
        EXPECT_FALSE(window.close()) << "the close is never accepted";
        EXPECT_EQ(window.isVisible(), c.visible_after) << c.tray;
        EXPECT_EQ(window.isMinimized(), c.minimised_after) << c.tray;

        show_main_window(window);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
    }
}

bool process_alive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

TEST(MainWindow, BuildsItsPageWhenFirstShown) {
    Bridge bridge;
    MainWindow window(bridge);
    EXPECT_EQ(window.page(), nullptr) << "a window never shown has no page (a start at sign-in)";
    EXPECT_EQ(window.view(), nullptr);
    window.show();
    ASSERT_NE(window.page(), nullptr);
    EXPECT_EQ(window.view()->page(), window.page());
}

TEST(MainWindow, AHiddenWindowReleasesItsPageAndBuildsItAnewWhenShown) {
    BridgeRig rig(true);
    auto& window = static_cast<MainWindow&>(*rig.window);
    QTemporaryDir folder;
    window.set_release_delay(std::chrono::milliseconds(200));
    window.show();
    ASSERT_TRUE(wait_page_ready(*window.page()));
    const qint64 renderer = window.page()->renderProcessPid();
    EXPECT_TRUE(process_alive(renderer));

    window.hide();
    ASSERT_TRUE(wait_until([&] { return window.page() == nullptr; }));
    EXPECT_EQ(window.view(), nullptr);
    EXPECT_TRUE(wait_until([&] { return !process_alive(renderer); }))
        << "the renderer process " << renderer << " ends with the page";
    // What happened meanwhile is the current state the new page reads; the bridge it finds
    // is the same, and answers.
    rig.call(1, QStringLiteral("add_backup"),
             add_args(QStringLiteral("Пока окно скрыто"), folder.path()));
    ASSERT_TRUE(rig.answer(1).ok) << rig.answer(1).json.toStdString();

    show_main_window(window);
    ASSERT_NE(window.page(), nullptr);
    ASSERT_TRUE(wait_page_ready(*window.page()));
    const Answer listed =
        await_js(*window.page(), QStringLiteral("window.__TALMIRA__.invoke('list_backups')"));
    ASSERT_TRUE(listed.ok) << listed.json.toStdString();
    EXPECT_TRUE(listed.json.contains(QStringLiteral("Пока окно скрыто")))
        << listed.json.toStdString();
}

TEST(MainWindow, AWindowShownAgainWithinTheDelayKeepsItsPage) {
    Bridge bridge;
    MainWindow window(bridge);
    window.set_release_delay(std::chrono::hours(1));
    window.show();
    WebPage* page = window.page();
    ASSERT_NE(page, nullptr);
    for (int round = 0; round < 3; ++round) {
        window.hide();
        QApplication::processEvents();
        show_main_window(window);
        EXPECT_EQ(window.page(), page) << round;
    }
    // Minimised is still open, not hidden in the tray.
    window.set_release_delay(std::chrono::milliseconds(0));
    window.showMinimized();
    QApplication::processEvents();
    EXPECT_EQ(window.page(), page);
}

TEST(MainWindow, TheReleaseDelayIsAMinuteUnlessTheTestsSetIt) {
    EXPECT_EQ(kPageReleaseDelay, std::chrono::minutes(1));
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
    qunsetenv("TALMIRA_TEST_PAGE_RELEASE_MS");
}

TEST(Tray, HasTheIconTooltipAndMenu) {
    QWidget window;
    auto tray = build_tray(app_icon(), window);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    QSystemTrayIcon& icon = (*tray)->icon();
    EXPECT_TRUE(icon.isVisible());
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Тальмира"));
    EXPECT_FALSE(icon.icon().isNull());
    EXPECT_EQ(icon.contextMenu(), &(*tray)->menu());
    QStringList items;
    for (QAction* action : (*tray)->menu().actions())
        items << action->data().toString() + QLatin1Char('=') + action->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("show=Открыть"), QStringLiteral("quit=Выход")}));

    EXPECT_FALSE(build_tray(QIcon(), window).has_value());
}

TEST(Tray, OnlyALeftClickOrOpenShowsTheWindow) {
    QWidget window;
    auto tray = build_tray(app_icon(), window);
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
    auto tray = build_tray(app_icon(), window);
    ASSERT_TRUE(tray.has_value());
    QTimer::singleShot(0, [&] { (*tray)->menu().actions().at(1)->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE((*tray)->icon().isVisible());
}

}  // namespace
}  // namespace talmira::app::test
