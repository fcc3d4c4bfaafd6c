// "Показать в папке" on Linux: the file selected by the file manager on a private session
// bus, its folder opened when there is no file manager or it refuses, and a Russian line
// when neither shows anything.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "app/opener.h"
#include "test_support.h"

namespace talmira::app::test {
namespace {

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");

// Stands in for the desktop's handler of file URLs: the folders the fallback opened.
class OpenedFolders : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { paths.push_back(url.toLocalFile().toStdString()); }

  public:
    std::vector<std::string> paths;
};

// The URIs a ShowItems call named.
std::vector<std::string> uris_of(const QJsonObject& call) {
    std::vector<std::string> uris;
    for (const QJsonValue& uri : call[QStringLiteral("uris")].toArray())
        uris.push_back(uri.toString().toStdString());
    return uris;
}

// One private bus for the whole process (Qt connects to the session bus once, on first
// use, from DBUS_SESSION_BUS_ADDRESS), without service files: a file manager installed on
// this machine must not be started by it. Each test starts the stand-in it needs.
class Reveal : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(dir_->isValid());
        QFile config(dir_->filePath(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                         .arg(dir_->path())
                         .toUtf8());
        config.close();

        bus_ = new QProcess;
        bus_->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(),
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_->waitForStarted());
        ASSERT_TRUE(wait_until([] { return bus_->canReadLine(); }));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->readLine().trimmed());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    static void TearDownTestSuite() {
        if (bus_) {
            bus_->kill();
            bus_->waitForFinished();
        }
        delete bus_;
        delete dir_;
    }

    void SetUp() override {
        ASSERT_TRUE(files_.isValid());
        folder_ = files_.filePath(QStringLiteral("Фото 2024"));
        file_ = folder_ + QStringLiteral("/отпуск #1 100%.jpg");
        ASSERT_TRUE(QDir().mkpath(folder_));
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        stop_file_manager();
    }

    // Starts the stand-in file manager; with `refuse` it answers every call with an error.
    void start_file_manager(bool refuse) {
        file_manager_ = std::make_unique<QProcess>();
        file_manager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args;
        if (refuse) args << QStringLiteral("--refuse");
        file_manager_->start(QStringLiteral(TALMIRA_FILE_MANAGER_RECORDER), args);
        ASSERT_TRUE(wait_until([&] { return file_manager_->canReadLine(); }));
        ASSERT_EQ(file_manager_->readLine(), "ready\n");
    }
    // Stops it and waits until the bus has let its name go, so the next test starts clean.
    void stop_file_manager() {
        if (!file_manager_) return;
        file_manager_->kill();
        file_manager_->waitForFinished();
        file_manager_.reset();
        EXPECT_TRUE(wait_until([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kFileManager);
        }));
    }
    // The next ShowItems call the stand-in saw.
    QJsonObject next_call() {
        if (!wait_until([&] { return file_manager_->canReadLine(); })) return {};
        return QJsonDocument::fromJson(file_manager_->readLine()).object();
    }

    // `path` revealed, once its answer has come.
    static Result revealed(const QString& path) {
        std::optional<Result> result;
        reveal(path.toStdString(), [&](Result r) { result = std::move(r); });
        if (!wait_until([&] { return result.has_value(); }))
            return std::unexpected(std::string("no answer"));
        return *result;
    }

    // The file's URI as a file manager reads it, spelled out: a fault in the encoding of
    // the space, the Cyrillic letters, "#" or "%" shows here.
    std::vector<std::string> file_uri() const {
        return {"file://" + QUrl::toPercentEncoding(files_.path(), "/").toStdString() +
                "/%D0%A4%D0%BE%D1%82%D0%BE%202024/"
                "%D0%BE%D1%82%D0%BF%D1%83%D1%81%D0%BA%20%231%20100%25.jpg"};
    }
    std::vector<std::string> folder() const { return {folder_.toStdString()}; }

    static inline QProcess* bus_ = nullptr;
    static inline QTemporaryDir* dir_ = nullptr;
    std::unique_ptr<QProcess> file_manager_;
    OpenedFolders opened_;
    QTemporaryDir files_;
    QString folder_;
    QString file_;
};

// Through the bridge as the page asks: the answer comes once the file manager has answered.
TEST_F(Reveal, AFileIsShownSelectedByTheFileManager) {
    start_file_manager(false);
    BridgeRig rig;
    rig.call(1, QStringLiteral("plugin:opener|reveal"),
             QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("path"), file_}})
                                   .toJson(QJsonDocument::Compact)));
    const Answer a = rig.answer(1);
    EXPECT_TRUE(a.ok) << a.json.toStdString();
    EXPECT_EQ(a.json, QStringLiteral("null"));

    const QJsonObject call = next_call();
    EXPECT_EQ(uris_of(call), file_uri());
    EXPECT_EQ(call[QStringLiteral("startup_id")], QJsonValue(QString()));
    EXPECT_TRUE(opened_.paths.empty());
}

TEST_F(Reveal, WithoutAWillingFileManagerTheFolderIsOpened) {
    for (const bool file_manager_refuses : {false, true}) {
        SCOPED_TRACE(file_manager_refuses ? "the file manager refuses" : "no file manager");
        opened_.paths.clear();
        if (file_manager_refuses) start_file_manager(true);

        const Result result = revealed(file_);
        EXPECT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(opened_.paths, folder());
        if (file_manager_refuses) {
            EXPECT_EQ(uris_of(next_call()), file_uri());
        }
        stop_file_manager();
    }
}

// Nothing is there to select: the folder is shown without asking the file manager.
TEST_F(Reveal, AVanishedFileIsShownByItsFolder) {
    start_file_manager(false);
    const Result result = revealed(folder_ + QStringLiteral("/пропал.jpg"));
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(opened_.paths, folder());

    // The first call the file manager sees is the next file's.
    ASSERT_TRUE(revealed(file_).has_value());
    EXPECT_EQ(uris_of(next_call()), file_uri());
}

TEST_F(Reveal, WhatIsNotThereIsNamedInOneLine) {
    start_file_manager(false);
    struct Case {
        QString path;
        std::string error;
    };
    const QString gone = files_.filePath(QStringLiteral("Нет такой папки"));
    const Case cases[] = {
        {gone + QStringLiteral("/файл.txt"),
         "Файл не найден, и его папки тоже нет: «" + (gone + "/файл.txt").toStdString() + "»"},
        // A name may hold a line break; the message stays one line.
        {gone + QStringLiteral("/первая\nвторая.txt"),
         "Файл не найден, и его папки тоже нет: «" + gone.toStdString() + "/первая\\nвторая.txt»"},
        {QString(), "Файл не найден, и его папки тоже нет: «»"},
    };
    for (const Case& c : cases) {
        const Result result = revealed(c.path);
        ASSERT_FALSE(result.has_value()) << c.path.toStdString();
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(opened_.paths.empty());

    ASSERT_TRUE(revealed(file_).has_value());
    EXPECT_EQ(uris_of(next_call()), file_uri());
}

// No file manager and no handler for folders: the offscreen platform opens nothing.
TEST_F(Reveal, WhenNothingCanShowItTheMessageSaysWhy) {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        GTEST_SKIP() << "only the offscreen platform is sure to have no folder handler";
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Long enough to be shortened: the message names the path but stays readable.
    const QString file =
        folder_ + QLatin1Char('/') + QString(120, QChar(0x44F)) + QStringLiteral(".jpg");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));

    const Result result = revealed(file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Не удалось показать «" + file.left(100).toStdString() +
                                  "…» в папке: не найден файловый менеджер");
}

}  // namespace
}  // namespace talmira::app::test

#include "reveal_linux_test.moc"
