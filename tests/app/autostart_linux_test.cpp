// Start at sign-in on Linux: an XDG autostart entry whose Exec line survives any path.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/autostart.h"
#include "app/desktop_entry.h"

namespace talmira::app {
namespace {

TEST(Autostart, ExecQuoting) {
    // The expected texts show two rounds of escaping inside the outer quotes. The Exec rules put a
    // backslash before a quote, dollar, backtick or backslash; the desktop file's string rules
    // then double each backslash. So a quote gets two backslashes before it and one backslash
    // becomes four. A percent sign is doubled, since a single one starts a field code.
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
    // The sign-in start passes its own argument, so it keeps to the tray.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") +
                              QCoreApplication::applicationFilePath() +
                              QStringLiteral("\" --autostart\n")))
        << text.toStdString();

    ASSERT_TRUE(autostart::disable().has_value());
    EXPECT_EQ(autostart::is_enabled(), false);
    EXPECT_TRUE(autostart::disable().has_value()) << "switching off twice is fine";
}

// An entry of an earlier version (the program alone on its Exec line) is brought up to date
// at start; nothing else is touched, and no entry is made where there was none.
TEST(Autostart, RefreshBringsOnlyThisProgramsEarlierEntryUpToDate) {
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") +
                          QStringLiteral("/autostart/ru.talmira.desktop.desktop");
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const auto write = [&](const std::string& text) {
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    };
    const auto read = [&] {
        QFile file(entry);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString()
                                              : std::string("(none)");
    };
    ASSERT_TRUE(autostart::disable().has_value());

    EXPECT_TRUE(autostart::refresh().has_value());
    EXPECT_EQ(autostart::is_enabled(), false) << "never switched on by a refresh";

    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).absolutePath()));
    const std::string earlier =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Тальмира\nExec=" +
        desktop_exec_value(program) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    write(earlier);
    EXPECT_TRUE(autostart::refresh().has_value());
    EXPECT_EQ(read(), autostart_desktop_entry(program));

    const std::string current = read();
    EXPECT_TRUE(autostart::refresh().has_value());
    EXPECT_EQ(read(), current);

    // Another copy of the program (the installed one beside a build, say) keeps its entry.
    const std::string other = "[Desktop Entry]\nType=Application\nName=Тальмира\nExec=" +
                              desktop_exec_value("/usr/bin/talmira") + "\n";
    write(other);
    EXPECT_TRUE(autostart::refresh().has_value());
    EXPECT_EQ(read(), other);
    // And so does one its user edited to pass more.
    const std::string edited =
        "[Desktop Entry]\nType=Application\nName=Тальмира\nExec=" + desktop_exec_value(program) +
        " --something\n";
    write(edited);
    EXPECT_TRUE(autostart::refresh().has_value());
    EXPECT_EQ(read(), edited);
    ASSERT_TRUE(autostart::disable().has_value());
}

// What the settings dialog shows when the entry cannot be written or removed: the step in
// Russian, the file, and the system's reason.
TEST(Autostart, FailuresNameTheFileAndTheReason) {
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
    const QString entry = folder + QStringLiteral("/ru.talmira.desktop.desktop");
    // Turns a success into a text too, so an unexpected one shows up in the failed comparison.
    const auto error_of = [](const std::expected<void, std::string>& r) {
        return r ? std::string("(succeeded)") : r.error();
    };
    // Clears what another test may have left, as a file can only take the folder's name once the
    // folder is gone.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Compared whole: this message ends after the folder, while the two below go on with a reason.
    EXPECT_EQ(error_of(autostart::enable()),
              "Не удалось создать папку автозапуска «" + folder.toStdString() + "»");
    ASSERT_TRUE(QFile::remove(folder));

    // The inner folder keeps this one from being empty, so it can be neither opened for writing
    // nor removed as an empty folder.
    ASSERT_TRUE(QDir().mkpath(entry + QStringLiteral("/inside")));  // a folder where the entry goes
    // Only the start is compared, because the reason after the colon is the system's own wording.
    EXPECT_TRUE(
        error_of(autostart::enable())
            .starts_with("Не удалось записать файл автозапуска «" + entry.toStdString() + "»: "))
        << error_of(autostart::enable());
    EXPECT_TRUE(
        error_of(autostart::disable())
            .starts_with("Не удалось удалить файл автозапуска «" + entry.toStdString() + "»: "))
        << error_of(autostart::disable());
    ASSERT_TRUE(QDir(folder).removeRecursively());
}

}  // namespace
}  // namespace talmira::app
