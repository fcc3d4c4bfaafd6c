// Start at sign-in on Linux: an XDG autostart entry whose Exec line survives any path.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>

#include "app/autostart.h"
#include "app/desktop_entry.h"

namespace talmira::app {
namespace {

TEST(Autostart, ExecQuoting) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/talmira", R"("/usr/bin/talmira")"},
        {"/opt/My Apps/talmira", R"("/opt/My Apps/talmira")"},
        {R"(/opt/a"b/talmira)", R"("/opt/a\\"b/talmira")"},
        {"/opt/$HOME/`x`/talmira", R"("/opt/\\$HOME/\\`x\\`/talmira")"},
        {R"(/opt/back\slash/talmira)", R"("/opt/back\\\\slash/talmira")"},
        {"/opt/100%/talmira", R"("/opt/100%%/talmira")"},
        {"/opt/Тальмира/talmira", R"("/opt/Тальмира/talmira")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_value(path), exec) << path;
}

TEST(Autostart, SwitchesTheEntryOnAndOff) {
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") +
                          QStringLiteral("/autostart/ru.talmira.desktop.desktop");
    EXPECT_EQ(autostart::is_enabled(), false) << "never on by itself";

    ASSERT_TRUE(autostart::enable().has_value());
    EXPECT_EQ(autostart::is_enabled(), true);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Тальмира\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") +
                              QCoreApplication::applicationFilePath() + QStringLiteral("\"\n")));

    ASSERT_TRUE(autostart::disable().has_value());
    EXPECT_EQ(autostart::is_enabled(), false);
    EXPECT_TRUE(autostart::disable().has_value()) << "switching off twice is fine";
}

}  // namespace
}  // namespace talmira::app
