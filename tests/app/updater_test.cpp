// The updater's two page operations through the bridge, against local servers: the check
// over each endpoint answer, handles, the download's progress events in order, the real
// minisign signature, the installer's launch and the exit; and the transport's TLS and
// redirect rules against one HTTPS server with a certificate made here.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslError>
#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/update_service.h"
#include "http_test_server.h"
#include "test_support.h"
#include "updater/target.h"

namespace talmira::app::test {
namespace {

// Runs a tool found on PATH and waits for it; true when it exited with 0.
bool run_tool(const QString& program, const QStringList& arguments) {
    // Merging the channels sends the tool's standard error into the same buffer as its output;
    // nothing reads it, so a failing tool is known here by its result alone. If the wait below
    // runs out, the QProcess destructor kills the tool when this function returns.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Closing standard input gives a tool that prompts an end of file at once. Without it such a
    // tool would sit waiting until the two minutes below had passed.
    process.closeWriteChannel();
    // The wait is false both for a program that could not be started and for one still running
    // after 120 seconds. The exit status is tested before the code because an exit code means
    // nothing after a crash.
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray read_all(const QString& path) {
    // A file that is missing or cannot be opened reads as an empty array, the same as an empty
    // file. Callers that need a real result therefore compare the contents or check that they are
    // not empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A passwordless release key made with the minisign tool, and signatures made with it.
class Signer {
  public:
    // Here -G makes a key pair, -W leaves out the password so that nothing is asked, and -f
    // overwrites existing files. A failure does not throw: it stays in ok_, and the fixture's
    // SetUp turns it into a readable test failure.
    Signer() {
        ok_ = run_tool(QStringLiteral("minisign"),
                       {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"),
                        QStringLiteral("-p"), dir_.filePath(QStringLiteral("key.pub")),
                        QStringLiteral("-s"), dir_.filePath(QStringLiteral("key.sec"))});
    }
    bool ok() const { return ok_; }
    std::string pubkey_config() const {
        // The whole public key file is encoded, its comment line included, not just the key's own
        // line. This mirrors sign(), which encodes the whole signature file.
        return read_all(dir_.filePath(QStringLiteral("key.pub"))).toBase64().toStdString();
    }
    // The manifest's `signature`: base64 of the whole .minisig text.
    std::string sign(const QByteArray& data, const QString& trusted_comment) const {
        // The same file name serves each call, so a later call overwrites the payload of the one
        // before. That is harmless because the signature is returned as a string. An empty string
        // means that writing or signing failed, and tests that need a signature assert on it
        // first.
        const QString file = dir_.filePath(QStringLiteral("payload"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) return {};
        // QFile buffers its writes, so the file has to be closed before another process reads it.
        // Otherwise the tool could sign a shortened payload.
        out.close();
        if (!run_tool(QStringLiteral("minisign"),
                      {QStringLiteral("-S"), QStringLiteral("-s"),
                       dir_.filePath(QStringLiteral("key.sec")), QStringLiteral("-m"), file,
                       QStringLiteral("-x"), file + QStringLiteral(".minisig"),
                       QStringLiteral("-t"), trusted_comment}))
            return {};
        return read_all(file + QStringLiteral(".minisig")).toBase64().toStdString();
    }

  private:
    // As a member, the directory exists before the constructor's body runs the tool in it, and it
    // is removed together with the key files when the Signer is destroyed.
    QTemporaryDir dir_;
    bool ok_ = false;
};

// This build's target as a packaged one: a build from source does not update itself, so
// the tests look releases up as the package of this system would.
updater::Target packaged_target() {
    // Only an installer kind of "unknown" is replaced: "msi" on Windows, "deb" on any other
    // system. A build that already knows its package kind keeps it, so tests must not assume one
    // fixed platform key.
    updater::Target target = updater::current_target();
    if (target.installer_kind == "unknown")
        target.installer_kind = target.os == "windows" ? "msi" : "deb";
    return target;
}

// What the page shows under the update button: the step that failed, then the detail.
std::string check_failed(const std::string& detail) {
    return "Не удалось проверить обновления: " + detail;
}
std::string download_failed(const std::string& detail) {
    return "Не удалось скачать обновление: " + detail;
}
std::string not_installed(const std::string& detail) {
    return "Обновление не установлено: " + detail;
}
std::string launch_failed(const std::string& detail) {
    return "Не удалось запустить установку обновления: " + detail;
}

std::string matching_platform() {
    // The first key is used both to publish a release and to look it up, so a manifest written
    // under it matches the target that local_runtime() sets. Tests that change the target have to
    // take the key from that target instead.
    return updater::platform_keys(packaged_target()).front();
}

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature, const std::string& platform) {
    Json entry = {{"url", url}, {"signature", signature}};
    // The nested braces make objects, not arrays: the JSON library reads a list of pairs that
    // start with a string as an object. `platforms` thus becomes an object with one key, the given
    // platform, holding the url and signature.
    Json m = {{"version", version},
              {"notes", "Исправления"},
              {"pub_date", "2024-05-01T12:00:00Z"},
              {"platforms", {{platform, entry}}}};
    return m.dump();
}

// The `true` asks the server to send a Content-Length, and the last field holds extra headers. The
// download tests pass `false` there to get a response whose length is not announced.
Response ok_json(const std::string& body) {
    return Response{200, "OK", QByteArray::fromStdString(body), true, {}};
}

// An updater for local servers: plain http allowed unless said otherwise, installers
// written under `temp_dir`, the platform's own launch unless replaced.
UpdaterRuntime local_runtime(std::vector<std::string> endpoints, std::string pubkey,
                             const QString& temp_dir) {
    // The compiled-in configuration is only the starting point: value() throws if there is none,
    // which fails the test. The settings are then replaced whole, so that no compiled-in endpoint
    // or key can take part in a test.
    UpdaterRuntime runtime = compiled_in_updater().value();
    runtime.settings = updater::UpdaterSettings{};
    runtime.settings.endpoints = std::move(endpoints);
    runtime.settings.pubkey = std::move(pubkey);
    runtime.settings.dangerous_insecure_transport_protocol = true;
    // The transport options are derived from the settings, so this comes after the last settings
    // change. A test that later edits runtime.settings has to derive them again, while one that
    // edits runtime.transport changes just that runtime.
    runtime.transport = transport_options(runtime.settings);
    runtime.target = packaged_target();
    // This is older than the 0.4.0 that most manifests here announce. A manifest with v0.2.5
    // therefore counts as the running version and gives no update.
    runtime.current_version = "0.2.5";
    // The path is captured as a copy of the string, so the callback does not depend on the
    // caller's QString. The directory itself is not kept alive by it: the test must hold its
    // QTemporaryDir for as long as the rig may install.
    runtime.environment = [dir = temp_dir.toStdString()] {
        updater::InstallEnvironment environment;
        environment.temp_dir = dir;
        environment.app_args = {"--minimized"};
        return environment;
    };
    return runtime;
}

struct Called {
    bool ok = false;
    Json value;
};

// The bridge rig with the updater's calls, recording each reply in the timeline too, so the
// order of progress events and the answer can be read from one list.
class UpdaterRig {
  public:
    explicit UpdaterRig(UpdaterRuntime runtime) : rig(false, std::move(runtime)) {
        // The bridge is also the context object, so the connection ends with it. The lambda holds
        // `this`, which ties it to this one rig object. An entry looks like "reply:3", and
        // install() later searches for exactly that text.
        QObject::connect(&rig.bridge, &Bridge::reply, &rig.bridge,
                         [this](int id, bool, const QString&) {
                             rig.timeline.push_back(QStringLiteral("reply:%1").arg(id));
                         });
    }

    Called call(const char* op, const Json& args) {
        // Ids are counted up from 1, so each call has an answer of its own to wait for. A test
        // that calls the inner rig directly has to pick an id outside this sequence.
        rig.call(++id_, QString::fromUtf8(op), QString::fromStdString(args.dump()));
        const Answer a = rig.answer(id_);
        // With exceptions turned off, an answer that is not JSON becomes a discarded value. It
        // then fails the caller's comparison instead of ending the test with an exception.
        return Called{a.ok, Json::parse(a.json.toStdString(), nullptr, false)};
    }
    Called check() { return call("plugin:updater|check", Json::object()); }

    // Download and install with a fresh progress channel: the answer, and the events sent
    // on that channel before it (an event after the answer would be lost to the page).
    struct Installed {
        Called answer;
        std::vector<Json> events;
        bool nothing_after_answer = false;
    };
    Installed install(Json args) {
        // A new channel name for each install keeps events of earlier installs on the same rig out
        // of this result. The arguments are taken by value because the name is added to them,
        // replacing any `onEvent` the caller passed.
        const std::string channel = "updater://progress/" + std::to_string(++channel_);
        args["onEvent"] = channel;
        // The position is taken before the call, so the scan below starts at the first entry this
        // install could have caused.
        const std::size_t from = rig.timeline.size();
        Installed out;
        out.answer = call("plugin:updater|download_and_install", args);
        // The colon at the end is part of the match: without it the prefix for channel 1 would
        // also fit the events of channel 10. The reply text is built after the call because call()
        // is what advances id_.
        const QString prefix = QStringLiteral("event:%1:").arg(QString::fromStdString(channel));
        const QString reply = QStringLiteral("reply:%1").arg(id_);
        bool answered = false;
        out.nothing_after_answer = true;
        // The walk follows the order in which things happened. Passing the reply sets `answered`,
        // and an event of this channel met after that clears the flag but is still collected, so a
        // late event shows up in both fields.
        for (std::size_t i = from; i < rig.timeline.size(); ++i) {
            const QString& entry = rig.timeline[i];
            if (entry == reply) answered = true;
            if (!entry.startsWith(prefix)) continue;
            if (answered) out.nothing_after_answer = false;
            out.events.push_back(Json::parse(entry.mid(prefix.size()).toStdString()));
        }
        return out;
    }

    BridgeRig rig;

  private:
    int id_ = 0;
    int channel_ = 0;
};

struct Updater : testing::Test {
    // Making a key starts an external tool, so it is done once for a suite and not for each test.
    // A derived fixture forms its own suite and gets a signer of its own through these same two
    // functions.
    static void SetUpTestSuite() { signer = new Signer; }
    static void TearDownTestSuite() { delete signer; }
    void SetUp() override {
        // A fatal assertion in SetUp makes googletest skip the test's body. A missing minisign
        // therefore shows up as this message, not as puzzling signature errors later.
        ASSERT_TRUE(signer->ok()) << "minisign could not make a key; is it installed?";
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(installers.isValid());
    }
    static Signer* signer;
    HttpTestServer server;
    QTemporaryDir installers;
};
Signer* Updater::signer = nullptr;

TEST_F(Updater, CheckAnswersFromTheEndpoints) {
    const std::string key = matching_platform();
    // The version carries a leading "v" on purpose: the answer must report it as 0.4.0, while
    // rawJson keeps the manifest's own "v0.4.0". The download address is not contacted, as this
    // test only checks for updates.
    const std::string newer = manifest("v0.4.0", "http://127.0.0.1:1/x", "c2ln", key);
    const std::string nsis_only =
        manifest("0.4.0", "http://127.0.0.1:1/x", "c2ln", "windows-x86_64-nsis");
    // The message lists two keys, so platform_keys() has to give at least two for a packaged
    // target. Building the text from them lets the same test run on each system.
    const auto keys = updater::platform_keys(packaged_target());
    const std::string fallback =
        check_failed("None of the fallback platforms `" + keys[0] + "`, `" + keys[1] +
                     "` were found in the response `platforms` object");
    // The second endpoint has a newer version in each row, so asking it by mistake would change
    // the result as well as `asked`. Only the 404 moves on. A manifest without this platform is a
    // final error, and neither a 204 nor the running version leads to a second request.
    const struct {
        const char* name;
        Response first;
        Response second;
        bool ok;
        Json expected;  // the version found, null, or the error text
        std::vector<QByteArray> asked;
    } cases[] = {
        {"204 is no update; the second endpoint is not asked",
         Response{204, "No Content", {}, true, {}},
         ok_json(newer),
         true,
         nullptr,
         {"/a"}},
        {"404 goes on to the next endpoint",
         Response{404, "Not Found", "gone", true, {}},
         ok_json(newer),
         true,
         "0.4.0",
         {"/a", "/b"}},
        {"a manifest without this platform",
         ok_json(nsis_only),
         ok_json(newer),
         false,
         fallback,
         {"/a"}},
        {"the running version is no update",
         ok_json(manifest("v0.2.5", "u", "s", key)),
         ok_json(newer),
         true,
         nullptr,
         {"/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own server, so that `requests` holds that row's requests alone and can
        // be compared as a complete list.
        HttpTestServer endpoints;
        ASSERT_TRUE(endpoints.start());
        endpoints.serve("/a", c.first);
        endpoints.serve("/b", c.second);
        UpdaterRig updater(local_runtime({endpoints.url(QStringLiteral("/a")).toStdString(),
                                          endpoints.url(QStringLiteral("/b")).toStdString()},
                                         signer->pubkey_config(), installers.path()));
        const Called found = updater.check();
        EXPECT_EQ(found.ok, c.ok) << found.value;
        std::vector<QByteArray> asked;
        for (const auto& r : endpoints.requests) {
            asked.push_back(r.path);
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.headers.at("accept"), "application/json");
            EXPECT_EQ(r.headers.at("user-agent").toStdString(), updater::kUserAgent);
        }
        EXPECT_EQ(asked, c.asked);
        // For an error or for "no update" the value is the whole answer, a string or null, and is
        // compared directly. Only a found update goes on to the object checks below.
        if (!c.ok || c.expected.is_null()) {
            EXPECT_EQ(found.value, c.expected);
            continue;
        }
        ASSERT_TRUE(found.value.is_object()) << found.value;
        EXPECT_TRUE(found.value["rid"].is_number_integer());
        const Json rest = {{"currentVersion", "0.2.5"},
                           {"version", c.expected},
                           {"date", "2024-05-01T12:00:00Z"},
                           {"body", "Исправления"},
                           {"rawJson", Json::parse(newer)}};
        Json answered = found.value;
        // The handle's number is not fixed, so it is checked for its type and taken out. The rest
        // is then compared as a whole, which also catches a field that was added or lost.
        answered.erase("rid");
        EXPECT_EQ(answered, rest);
    }
}

// A build from source has no release to look for: the check says how such a build is updated,
// as an answer rather than a failure, and asks no server.
TEST_F(Updater, ABuildThatIsNotPackagedSaysHowItIsUpdated) {
    // A newer release is offered on purpose: if the check did ask the server, it would find an
    // update and the answer would differ, besides the request being counted.
    server.serve("/latest.json",
                 ok_json(manifest("0.4.0", "http://127.0.0.1:1/x", "c2ln", matching_platform())));
    UpdaterRuntime runtime =
        local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                      signer->pubkey_config(), installers.path());
    // local_runtime() has already put in a packaged kind, so it is set back to "unknown" here,
    // before the runtime is moved into the rig.
    runtime.target.installer_kind = "unknown";
    UpdaterRig updater(std::move(runtime));
    const Called answer = updater.check();
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, (Json{{"updatesItself", false},
                                  {"message", std::string(updater::kNotPackagedMessage)}}));
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(Updater, HandlesAndArguments) {
    server.serve("/latest.json",
                 ok_json(manifest("0.4.0", "http://127.0.0.1:1/x", "c2ln", matching_platform())));
    UpdaterRig updater(local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                                     signer->pubkey_config(), installers.path()));
    // Two checks on one rig find the same release, yet each must give its own handle. The first
    // handle is used in the refused calls below, so it must still be known after the second check.
    const Called first = updater.check();
    const Called second = updater.check();
    ASSERT_TRUE(first.ok && second.ok) << first.value << second.value;
    EXPECT_NE(first.value["rid"], second.value["rid"]) << "each find makes a new handle";

    const std::string invalid =
        "Внутренняя ошибка программы: invalid args for command "
        "`plugin:updater|download_and_install`: ";
    // Rows about other arguments use a live handle, so the error can only come from the argument
    // named in it. The number cases show that a string "1" and a fraction 1.5 are both refused as
    // not being integers, and the line break in a header value is refused because it would start a
    // second header.
    const struct {
        Json args;
        std::string error;
    } refused[] = {
        {{{"rid", 987654}},
         "Сведений об этом обновлении больше нет — проверьте обновления ещё раз"},
        {Json::object(), invalid + "missing required key rid"},
        {{{"rid", "1"}}, invalid + "invalid type for `rid`: expected an integer"},
        {{{"rid", 1.5}}, invalid + "invalid type for `rid`: expected an integer"},
        {{{"rid", first.value["rid"]}, {"restartAfterInstall", "no"}},
         invalid + "invalid type for `restartAfterInstall`: expected a boolean"},
        {{{"rid", first.value["rid"]}, {"headers", {{"X-A", 1}}}},
         invalid + "invalid value for header `X-A`: expected a string"},
        {{{"rid", first.value["rid"]}, {"headers", {{"Bad Name", "v"}}}},
         invalid + "invalid header name `Bad Name`"},
        {{{"rid", first.value["rid"]}, {"headers", {{"X-A", "a\r\nX-B: b"}}}},
         invalid + "invalid value for header `X-A`"},
        {{{"rid", first.value["rid"]}, {"timeout", 0}},
         invalid + "invalid value for `timeout`: expected milliseconds above 0"},
    };
    for (const auto& c : refused) {
        // install() adds a progress channel of its own, so none of these rows can fail for lack of
        // one. That case has to go through call() directly.
        const auto installed = updater.install(c.args);
        EXPECT_FALSE(installed.answer.ok) << c.args;
        EXPECT_EQ(installed.answer.value, c.error) << c.args;
        EXPECT_TRUE(installed.events.empty()) << c.args;
    }
    // Without onEvent there is nowhere to send progress.
    const Called no_channel =
        updater.call("plugin:updater|download_and_install", {{"rid", first.value["rid"]}});
    EXPECT_EQ(no_channel.value, invalid + "missing required key onEvent");
    // The two requests are those of the two checks. The refusals above added none, so arguments
    // are judged before the network is used.
    EXPECT_EQ(server.requests.size(), 2u) << "nothing was downloaded";
}

TEST_F(Updater, StalledServersDoNotHoldTheOperations) {
    HttpTestServer files;
    ASSERT_TRUE(files.start());
    // The request is accepted and then left without an answer, so the download can end only
    // through a limit on the client's side.
    files.stall("/t.exe");
    server.stall("/silent.json");
    server.serve("/latest.json",
                 ok_json(manifest("0.4.0", files.url(QStringLiteral("/t.exe")).toStdString(),
                                  "c2ln", matching_platform())));

    // An endpoint that takes the request and sends nothing.
    UpdaterRuntime quiet = local_runtime({server.url(QStringLiteral("/silent.json")).toStdString()},
                                         signer->pubkey_config(), installers.path());
    // The limit is set on the transport after local_runtime() has derived it, and before the rig
    // takes the runtime over. The expected error quotes the same 400 ms, which shows that this
    // limit ended the request.
    quiet.transport.inactivity_limit = std::chrono::milliseconds(400);
    UpdaterRig stalled(std::move(quiet));
    const Called nothing = stalled.check();
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.value, check_failed("от 127.0.0.1 не было данных 400 мс"));

    // A download that never comes, with the optional time limit for the whole transfer.
    UpdaterRig updater(local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                                     signer->pubkey_config(), installers.path()));
    const Called found = updater.check();
    ASSERT_TRUE(found.ok) << found.value;
    // `timeout` is in milliseconds and belongs to this one install. No header or byte has arrived
    // when it runs out, so not even Started may be sent.
    const auto installed = updater.install({{"rid", found.value["rid"]}, {"timeout", 300}});
    EXPECT_EQ(installed.answer.value, download_failed("скачивание не закончилось за 300 мс"));
    EXPECT_TRUE(installed.events.empty());
    EXPECT_EQ(updater.rig.exit_requests, 0);
}

Json started(Json length) {
    // A null length stands for a response without Content-Length. It is still sent as a key with a
    // null value, not left out.
    return {{"event", "Started"}, {"data", {{"contentLength", std::move(length)}}}};
}
const Json kFinished = {{"event", "Finished"}};

// A release for one system as far as the payload check goes: its installer's first bytes
// and some body, large enough to arrive in more than one block now and then.
struct Release {
    updater::Target target;
    QByteArray payload;
    std::string signature;
};

Release release_for(const updater::Target& target, QByteArray head) {
    // The head is followed by "0 1 2 3 " and so on until the size reaches 300'000 bytes. The size
    // is tested before each addition and the last numbers take six bytes each, so the result
    // overshoots by a few bytes: a two-byte head gives 300'004.
    for (int i = 0; head.size() < 300'000; ++i) head += QByteArray::number(i) + ' ';
    // The signature has to be made before the payload is moved into the result on the next line,
    // as the moved-from array no longer holds the bytes.
    const std::string signature =
        Updater::signer->sign(head, QStringLiteral("timestamp:1714564800\tversion:0.4.0"));
    return {target, std::move(head), signature};
}

Release windows_release() {
    return release_for({"windows", "x86_64", "nsis"}, "MZ");
}

// A Debian package's start: the ar signature and a "debian-binary" member header.
Release linux_release() {
    // The head is 72 bytes long: 8 for the archive mark, then a 60-byte member header made of a
    // 16-byte name, 42 blanks and a 2-byte end mark, then the 4 bytes of the member's content.
    return release_for({"linux", "x86_64", "deb"},
                       "!<arch>\ndebian-binary   " + QByteArray(42, ' ') + "`\n2.0\n");
}

TEST_F(Updater, DownloadAndInstall) {
    const Release for_windows = windows_release();
    const Release for_linux = linux_release();
    ASSERT_FALSE(for_windows.signature.empty() || for_linux.signature.empty());
    // One byte in the middle is changed, and the choice between 'x' and 'y' makes sure it really
    // differs. The length and the package's first bytes stay as they were, so only the signature
    // can reveal it.
    QByteArray tampered = for_linux.payload;
    tampered[150'000] = tampered[150'000] == 'x' ? 'y' : 'x';
    // The Windows installer, signed and announced, to a Linux build.
    const Release misplaced{for_linux.target, for_windows.payload, for_windows.signature};

    // The file's contents are kept next to the command, since the test wants the bytes as they
    // were at the moment of the launch, whatever happens to the file afterwards.
    struct Launched {
        updater::InstallerCommand command;
        QByteArray installer;
    };
    // The release is held by reference, so the releases above must outlive the table. `release`
    // supplies the target and the signature while `download` is what the server really sends. In
    // the tampered row the two disagree; in the misplaced row they agree, and the target is what
    // is wrong.
    const struct {
        const char* name;
        const Release& release;
        Response download;
        Json restart;                    // restartAfterInstall, or null for none
        std::string launch_refusal;      // what the stand-in launch answers; empty: it starts
        std::vector<Json> first_events;  // before the Progress events, if any
        std::string error;               // empty: the installer starts
    } cases[] = {
        {"verified, then the launch fails",
         for_linux,
         Response{200, "OK", for_linux.payload, true, {}},
         nullptr,
         "no application is registered for this file",
         {started(for_linux.payload.size())},
         launch_failed("no application is registered for this file")},
        {"no Content-Length: Started with null",
         for_linux,
         Response{200, "OK", for_linux.payload, false, {}},
         nullptr,
         "refused",
         {started(nullptr)},
         launch_failed("refused")},
        {"tampered: refused after Finished",
         for_linux,
         Response{200, "OK", tampered, true, {}},
         nullptr,
         "",
         {started(tampered.size())},
         not_installed("The signature verification failed")},
        {"another system's installer: refused after Finished",
         misplaced,
         Response{200, "OK", for_windows.payload, true, {}},
         nullptr,
         "",
         {started(for_windows.payload.size())},
         not_installed("invalid updater binary format")},
        {"empty body: Finished alone",
         for_windows,
         Response{200, "OK", {}, true, {}},
         nullptr,
         "",
         {},
         not_installed("The signature verification failed")},
        {"404: no event",
         for_windows,
         Response{404, "Not Found", "gone", true, {}},
         nullptr,
         "",
         {},
         download_failed("Download request failed with status: 404 Not Found")},
        {"Windows: verified and started, answer, then exit",
         for_windows,
         Response{200, "OK", for_windows.payload, true, {}},
         false,
         "",
         {started(for_windows.payload.size())},
         ""},
        {"Linux: verified and started, answer, then exit",
         for_linux,
         Response{200, "OK", for_linux.payload, true, {}},
         nullptr,
         "",
         {started(for_linux.payload.size())},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer files;
        ASSERT_TRUE(files.start());
        QTemporaryDir temp;  // where this case's installer would go
        files.serve("/t", c.download);
        // The manifest is written again for each row, because the file server's port, the
        // signature and the platform key change. The key comes from the release's target, which
        // the runtime is given below; if the two differed, the check would fail before any
        // download.
        server.serve("/latest.json",
                     ok_json(manifest("0.4.0", files.url(QStringLiteral("/t")).toStdString(),
                                      c.release.signature,
                                      updater::platform_keys(c.release.target).front())));
        UpdaterRuntime runtime =
            local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                          signer->pubkey_config(), temp.path());
        // The target is plain data, so a Windows release can be checked and "started" on Linux and
        // the other way round. This works only because the launch is replaced as well.
        runtime.target = c.release.target;
        // Never the system's own launch: the stand-in keeps what it was asked to start.
        auto launched = std::make_shared<std::vector<Launched>>();
        // The runtime, with this callback in it, is moved into the rig. Sharing the list through a
        // pointer lets the test still read what was recorded there.
        runtime.launch =
            [launched, refusal = c.launch_refusal](
                const updater::InstallerCommand& command) -> std::expected<void, std::string> {
            // The two systems name the installer in different places. On Linux the program is
            // xdg-open and the package is its first argument; on Windows there are no separate
            // arguments and the program is the installer itself.
            const std::filesystem::path file = command.arguments.empty()
                                                   ? command.program
                                                   : std::filesystem::path(command.arguments[0]);
            launched->push_back({command, read_all(QString::fromStdString(file.string()))});
            // The refusal comes after the recording, so a refused launch still counts as one
            // attempt. The check on launched->size() further down depends on that.
            if (!refusal.empty()) return std::unexpected(refusal);
            return {};
        };
        UpdaterRig updater(std::move(runtime));

        const Called found = updater.check();
        ASSERT_TRUE(found.ok) << found.value;
        Json args = {{"rid", found.value["rid"]}};
        // Null leaves the key out altogether, which tests the default. Passing null through would
        // be a different request.
        if (!c.restart.is_null()) args["restartAfterInstall"] = c.restart;
        const auto installed = updater.install(args);

        // Started (with the first block), a Progress for every block, Finished after the last:
        // the block sizes are the network's, their sum is the body.
        const bool has_body = c.download.status == 200 && !c.download.body.isEmpty();
        std::vector<Json> expected = c.first_events;
        std::size_t progress_bytes = 0;
        std::vector<Json> seen;
        for (const Json& e : installed.events) {
            // A run of well-formed Progress events is folded into one "Progress" entry, so the
            // comparison does not depend on how the network cut the body. An event with an extra
            // field or a wrong type goes to the other branch unchanged and breaks the comparison.
            if (e["event"] == "Progress" && e["data"]["chunkLength"].is_number_unsigned() &&
                e.size() == 2 && e["data"].size() == 1) {
                EXPECT_GT(e["data"]["chunkLength"].get<std::size_t>(), 0u);
                if (seen.empty() || seen.back() != Json("Progress")) seen.push_back("Progress");
                progress_bytes += e["data"]["chunkLength"].get<std::size_t>();
            } else {
                seen.push_back(e);
            }
        }
        // For the Linux package this gives Started, "Progress", Finished, with the chunk lengths
        // adding up to 300'002. An empty 200 gives Finished alone, and a 404 gives an empty list.
        if (has_body) expected.push_back("Progress");
        if (c.download.status == 200) expected.push_back(kFinished);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(progress_bytes, has_body ? static_cast<std::size_t>(c.download.body.size()) : 0u);
        EXPECT_TRUE(installed.nothing_after_answer);
        if (has_body && installed.events.size() > 1) {
            EXPECT_EQ(installed.events[1]["event"], "Progress") << "the first block is reported";
        }

        EXPECT_EQ(installed.answer.ok, c.error.empty()) << installed.answer.value;
        if (c.error.empty()) {
            EXPECT_EQ(installed.answer.value, nullptr);
            EXPECT_EQ(updater.rig.exit_requests, 1);
            ASSERT_EQ(launched->size(), 1u);
            const Launched& run = launched->front();
            EXPECT_EQ(run.installer, c.release.payload) << "the verified bytes were run";
            if (c.release.target.os == "windows") {
                // These are the parameters with restartAfterInstall set to false, as this row
                // passes it. The application's own "--minimized" from the environment must not
                // appear among them here.
                EXPECT_EQ(run.command.parameters, "/P /UPDATE");
                EXPECT_TRUE(run.command.arguments.empty());
            } else {
                EXPECT_EQ(run.command.program, "xdg-open");
                ASSERT_EQ(run.command.arguments.size(), 1u);
                // The package lies in a directory of its own inside the temporary directory, so
                // two steps up from the file lead back to it.
                EXPECT_EQ(
                    std::filesystem::path(run.command.arguments[0]).parent_path().parent_path(),
                    std::filesystem::path(temp.path().toStdString()));
            }
            // After a successful start the installer must stay on disk, as the started program
            // still has to read it. The check for an empty directory therefore applies to failures
            // only.
            continue;
        }
        EXPECT_EQ(installed.answer.value, c.error);
        EXPECT_EQ(updater.rig.exit_requests, 0) << "the application keeps running";
        // An empty refusal in a failing row means the failure came before the launch, so nothing
        // may have been handed over. With a refusal there must have been exactly one attempt and
        // no retry.
        EXPECT_EQ(launched->size(), c.launch_refusal.empty() ? 0u : 1u);
        EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "nothing was left on disk";

        const auto& asked = files.requests;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].headers.at("accept"), "application/octet-stream");
        EXPECT_EQ(asked[0].headers.at("user-agent").toStdString(), updater::kUserAgent);
    }
}

// On Linux the system's own launch, with a stand-in xdg-open first on PATH (or none at all):
// the verified package reaches it as the one argument, then the application exits.
TEST_F(Updater, LinuxInstallGoesThroughXdgOpen) {
    // The real system is asked here, not packaged_target() with a changed one, because this test
    // runs the platform's own launch.
    if (updater::current_target().os != "linux") GTEST_SKIP() << "a Linux build's launch";
    const Release for_linux = linux_release();
    ASSERT_FALSE(for_linux.signature.empty());
    QTemporaryDir bin;
    QTemporaryDir empty;
    const QString recorded = bin.filePath(QStringLiteral("argv"));
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each argument is written with a zero byte after it, so that spaces or line breaks in a
        // path cannot blur where it ends. The output is finished under another name and then
        // renamed in the same directory, so once the awaited file exists it is complete.
        script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.part\" && mv \"$0.part\" '" +
                     QFile::encodeName(recorded) + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    const QByteArray saved_path = qgetenv("PATH");
    // The first path keeps the old PATH behind the script's directory, because the script itself
    // needs `mv`. The second holds nothing but an empty directory, so an xdg-open installed on the
    // machine cannot be found either.
    const struct {
        const char* name;
        QByteArray path;
        std::string error;  // empty: it starts
    } cases[] = {
        {"stand-in first on PATH", QFile::encodeName(bin.path()) + ':' + saved_path, ""},
        {"no xdg-open on PATH", QFile::encodeName(empty.path()),
         launch_failed("could not start xdg-open: " + std::system_category().message(ENOENT))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer files;
        ASSERT_TRUE(files.start());
        QTemporaryDir temp;
        files.serve("/t.deb", Response{200, "OK", for_linux.payload, true, {}});
        server.serve("/latest.json",
                     ok_json(manifest("0.4.0", files.url(QStringLiteral("/t.deb")).toStdString(),
                                      for_linux.signature, matching_platform())));
        // The launch is left as local_runtime() gives it, so this goes through the real process
        // start.
        UpdaterRig updater(local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                                         signer->pubkey_config(), temp.path()));
        const Called found = updater.check();
        ASSERT_TRUE(found.ok) << found.value;

        // PATH is changed around the install alone, which covers the launch because that happens
        // before the answer. It is put back before any assertion: a failed ASSERT leaves the
        // function at once and would pass the changed PATH on to later tests.
        qputenv("PATH", c.path);
        const auto installed = updater.install({{"rid", found.value["rid"]}});
        qputenv("PATH", saved_path);

        if (!c.error.empty()) {
            EXPECT_FALSE(installed.answer.ok);
            EXPECT_EQ(installed.answer.value, c.error);
            EXPECT_EQ(updater.rig.exit_requests, 0);
            EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "nothing was left on disk";
            continue;
        }
        EXPECT_TRUE(installed.answer.ok) << installed.answer.value;
        EXPECT_EQ(updater.rig.exit_requests, 1);
        // The application does not wait for the program it starts, so the answer may arrive before
        // the script has written its file.
        ASSERT_TRUE(wait_until([&] { return QFile::exists(recorded); })) << "it never ran";
        const QByteArray argv = read_all(recorded);
        ASSERT_TRUE(argv.endsWith('\0'));
        // One zero byte in total, and that at the end, means one argument: a second one would have
        // added another. Cutting off the last byte then leaves the path.
        ASSERT_EQ(argv.count('\0'), 1) << "one argument";
        const QString package = QFile::decodeName(argv.chopped(1));
        const std::filesystem::path file(package.toStdString());
        EXPECT_EQ(file.parent_path().parent_path(), temp.path().toStdString());
        EXPECT_EQ(file.extension(), ".deb");
        EXPECT_EQ(read_all(package), for_linux.payload) << "the verified package was handed on";
    }
}

// A 200 answer written by hand: `declared` as its Content-Length, whatever the body's size,
// or none; `hang_up` false leaves the connection open after the body.
RawResponse raw_ok(const QByteArray& body, std::optional<qsizetype> declared, bool hang_up = true) {
    // "Connection: close" makes the end of the connection the end of the body when there is no
    // Content-Length. With `hang_up` false and no length the response has no end at all, so the
    // client has to stop by itself.
    QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (declared) head += "Content-Length: " + QByteArray::number(*declared) + "\r\n";
    return RawResponse{head + "\r\n" + body, hang_up};
}

// With a body, as servers send them: none of it may end up in what follows.
Response redirect_to(const QByteArray& location) {
    return Response{
        302, "Found", "<a href=\"" + location + "\">moved</a>", true, {{"Location", location}}};
}

// `hops` redirects one after another, /<name>/0 -> /<name>/1 -> … -> `target`; the path of
// the first.
QString serve_chain(HttpTestServer& server, const QString& name, int hops, const QString& target) {
    auto hop = [&](int i) { return QStringLiteral("/%1/%2").arg(name).arg(i); };
    for (int i = 0; i < hops; ++i) {
        // With three hops, /name/0 leads to /name/1, that to /name/2, and that to the target:
        // three redirects in all. `hops` must be at least 1, since with 0 nothing is served at the
        // path returned.
        const QString next = i + 1 < hops ? server.url(hop(i + 1)) : target;
        server.serve(hop(i).toUtf8(), redirect_to(next.toUtf8()));
    }
    return hop(0);
}

// A body in the "deflate" content coding, which Qt asks for and undoes on its own.
Response deflated(const QByteArray& body) {
    // qCompress puts the length in front of a zlib stream.
    return Response{200, "OK", qCompress(body, 9).mid(4), true, {{"Content-Encoding", "deflate"}}};
}

TEST_F(Updater, ManifestSizeAndRedirectLimits) {
    const QByteArray body = QByteArray::fromStdString(
        manifest("0.4.0", "http://127.0.0.1:1/x", "c2ln", matching_platform()));
    const auto limit = static_cast<qsizetype>(kManifestLimit);
    // Still a manifest: JSON may end in any amount of white space.
    const QByteArray at_limit = body + QByteArray(limit - body.size(), ' ');
    // One more blank changes nothing in the JSON, so this differs from the accepted body by size
    // alone and pins the limit to the byte.
    const QByteArray past_limit = at_limit + ' ';
    const QString latest = server.url(QStringLiteral("/latest.json"));
    server.serve("/latest.json", ok_json(body.toStdString()));
    server.serve("/at-limit", ok_json(at_limit.toStdString()));
    server.serve("/past-limit", ok_json(past_limit.toStdString()));
    // Both leave the connection open: only the transport's own stop ends them before the
    // inactivity limit. The first sends its headers alone.
    server.serve("/declared-past-limit", raw_ok({}, limit + 1, false));
    // There is no announced length to judge by and no end to wait for, so the client has to count
    // what it receives and break off.
    server.serve("/undeclared-past-limit", raw_ok(past_limit, std::nullopt, false));
    server.serve("/deflated", deflated(body));
    // A long run of blanks compresses to very little, so the Content-Length here is far below the
    // limit. Only counting the bytes after decoding can refuse this body.
    server.serve("/deflated-past-limit", deflated(past_limit));
    // The server announces the full size, sends 100 bytes and closes the connection. The first 100
    // bytes alone are not a manifest, but the error has to name the broken transfer and not the
    // JSON.
    server.serve("/cut-short", raw_ok(body.left(100), body.size()));
    // A second JSON value after the manifest would make parsing fail if it were read, so a found
    // version proves that the extra bytes stayed out.
    server.serve("/past-content-length", raw_ok(body + "\"more\"", body.size()));
    server.serve("/to-ftp", redirect_to("ftp://127.0.0.1/latest.json"));
    server.serve("/to-file", redirect_to("file:///etc/passwd"));
    // The two chains differ by one redirect, which checks both sides of the limit: kMaxRedirects
    // hops still arrive at the manifest, one more is an error.
    const QString most = serve_chain(server, QStringLiteral("most"), kMaxRedirects, latest);
    const QString one_more = serve_chain(server, QStringLiteral("more"), kMaxRedirects + 1, latest);

    const std::string found = "0.4.0";
    const std::string too_large = check_failed("ответ сервера обновлений больше 1 МБ");
    const std::string not_http = check_failed("сервер перенаправил запрос на адрес не http(s): ");
    const struct {
        const char* name;
        QString path;
        std::string expected;  // the version found, or the error text
    } cases[] = {
        {"exactly 1 MiB", QStringLiteral("/at-limit"), found},
        {"a byte past 1 MiB, with Content-Length", QStringLiteral("/past-limit"), too_large},
        {"Content-Length past 1 MiB: refused at the headers",
         QStringLiteral("/declared-past-limit"), too_large},
        {"past 1 MiB without Content-Length: reading stops there",
         QStringLiteral("/undeclared-past-limit"), too_large},
        {"compressed: Content-Length counts the coded bytes", QStringLiteral("/deflated"), found},
        {"compressed: the decoded size is what counts", QStringLiteral("/deflated-past-limit"),
         too_large},
        {"cut short of its Content-Length", QStringLiteral("/cut-short"),
         check_failed("ответ оборвался: получено 100 из " + std::to_string(body.size()) + " байт")},
        // Qt reads no further than the Content-Length: what follows never reaches the body.
        {"more than its Content-Length", QStringLiteral("/past-content-length"), found},
        {"redirect to ftp", QStringLiteral("/to-ftp"), not_http + "ftp://127.0.0.1/latest.json"},
        {"redirect to a file", QStringLiteral("/to-file"), not_http + "file:///etc/passwd"},
        {"the most redirects followed", most, found},
        {"one redirect too many", one_more,
         check_failed("слишком много перенаправлений (больше " + std::to_string(kMaxRedirects) +
                      ")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterRuntime runtime = local_runtime({server.url(c.path).toStdString()},
                                               signer->pubkey_config(), installers.path());
        // This bounds the rows whose connection stays open. If the size limit did not end such a
        // request, the row would fail after ten seconds with the inactivity message in place of
        // the expected one.
        runtime.transport.inactivity_limit = std::chrono::seconds(10);
        UpdaterRig updater(std::move(runtime));
        const Called answer = updater.check();
        if (c.expected == found) {
            ASSERT_TRUE(answer.ok) << answer.value;
            EXPECT_EQ(answer.value["version"], found);
            // The padded, compressed and redirected manifests must all parse to the same content
            // as the plain one, so one comparison fits each successful row.
            EXPECT_EQ(answer.value["rawJson"], Json::parse(body.toStdString()));
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, c.expected);
        }
    }
}

// A launch stand-in that keeps the contents of each installer it is handed.
std::function<std::expected<void, std::string>(const updater::InstallerCommand&)> recording_launch(
    std::shared_ptr<std::vector<QByteArray>> launched) {
    return
        [launched](const updater::InstallerCommand& command) -> std::expected<void, std::string> {
            // As in the table test above, the installer is the first argument where there is one
            // and otherwise the program itself. The launch reports success, so the application
            // goes on to ask for its exit.
            const std::filesystem::path file = command.arguments.empty()
                                                   ? command.program
                                                   : std::filesystem::path(command.arguments[0]);
            launched->push_back(read_all(QString::fromStdString(file.string())));
            return {};
        };
}

TEST_F(Updater, DownloadSizeLimitsAndBrokenBodies) {
    const Release release = windows_release();
    ASSERT_FALSE(release.signature.empty());
    const QByteArray& payload = release.payload;
    const auto size = static_cast<std::uint64_t>(payload.size());
    const std::uint64_t small = 64 * 1024;
    ASSERT_GT(size, small);
    // The error text gives a limit in КБ when it is a whole number of them and in bytes otherwise.
    // With a payload of 300'004 bytes the cap is 300'003, which leaves 995 over 1024 and so is
    // written in bytes, while 65'536 becomes 64 КБ.
    ASSERT_NE((size - 1) % 1024, 0u) << "the cap below is written in bytes";
    const QByteArray half = payload.left(payload.size() / 2);
    // `started` has three states: no value means that no event at all may come, a null length
    // means the size was not announced, and a number is the announced size. `progress` is left
    // open where the amount reported before the stop depends on how the network cut the body.
    const struct {
        const char* name;
        RawResponse download;
        std::uint64_t limit;
        std::string error;            // empty: the installer starts
        std::optional<Json> started;  // the Started event's length, if any; none: no event at all
        bool finished;                // whether the body was received whole
        std::optional<std::size_t> progress;  // the bytes reported, when known
    } cases[] = {
        {"exactly the cap", raw_ok(payload, payload.size()), size, "", Json(size), true, size},
        {"Content-Length a byte past the cap: no event", raw_ok(payload, payload.size()), size - 1,
         download_failed("файл обновления больше " + std::to_string(size - 1) + " байт"),
         std::nullopt, false, std::nullopt},
        // A little of the body, and the connection left open: only the headers can end it.
        {"Content-Length past 64 KiB: refused at the headers",
         raw_ok(payload.left(1000), payload.size(), false), small,
         download_failed("файл обновления больше 64 КБ"), std::nullopt, false, std::nullopt},
        {"past 64 KiB without Content-Length: reading stops there",
         raw_ok(payload, std::nullopt, false), small,
         download_failed("файл обновления больше 64 КБ"), Json(nullptr), false, std::nullopt},
        {"cut short of its Content-Length", raw_ok(half, payload.size()), kDownloadLimit,
         download_failed("ответ оборвался: получено " + std::to_string(half.size()) + " из " +
                         std::to_string(size) + " байт"),
         Json(size), false, half.size()},
        // Qt reads no further than the Content-Length: the bytes after it never reach the
        // installer, and the signature decides on the rest.
        {"more than its Content-Length: the release", raw_ok(payload + "appended", payload.size()),
         kDownloadLimit, "", Json(size), true, size},
        {"more than its Content-Length: the release cut to it",
         raw_ok(payload, payload.size() - 10), kDownloadLimit,
         not_installed("The signature verification failed"), Json(size - 10), true, size - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer files;
        ASSERT_TRUE(files.start());
        QTemporaryDir temp;
        files.serve("/t.exe", c.download);
        server.serve(
            "/latest.json",
            ok_json(manifest("0.4.0", files.url(QStringLiteral("/t.exe")).toStdString(),
                             release.signature, updater::platform_keys(release.target).front())));
        UpdaterRuntime runtime =
            local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                          signer->pubkey_config(), temp.path());
        runtime.target = release.target;
        // The cap goes straight onto the transport, so the manifest request made through the same
        // runtime keeps its own, separate limit.
        runtime.transport.download_limit = c.limit;
        runtime.transport.inactivity_limit = std::chrono::seconds(10);
        auto launched = std::make_shared<std::vector<QByteArray>>();
        runtime.launch = recording_launch(launched);
        UpdaterRig updater(std::move(runtime));
        const Called found = updater.check();
        ASSERT_TRUE(found.ok) << found.value;
        const auto installed = updater.install({{"rid", found.value["rid"]}});

        EXPECT_EQ(installed.answer.ok, c.error.empty()) << installed.answer.value;
        if (c.error.empty()) {
            ASSERT_EQ(launched->size(), 1u);
            EXPECT_EQ(launched->front(), payload) << "the verified bytes, and no others, were run";
        } else {
            EXPECT_EQ(installed.answer.value, c.error);
            EXPECT_TRUE(launched->empty());
            EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "nothing was left on disk";
        }
        // These rows are refused on their announced length, before any of the body is accepted, so
        // the page must not see a download begin.
        if (!c.started) {
            EXPECT_TRUE(installed.events.empty());
            continue;
        }
        // Where the number of bytes is known, events must exist. This keeps the early exit just
        // below for the one row in which the first block may already break the cap.
        if (c.progress) {
            ASSERT_FALSE(installed.events.empty());
        }
        // A first block may well be past the cap already.
        if (installed.events.empty()) continue;
        EXPECT_EQ(installed.events.front(), started(*c.started));
        std::size_t progress = 0;
        for (const Json& e : installed.events) {
            if (e["event"] == "Progress") progress += e["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_LE(progress, c.limit) << "nothing past the cap is reported";
        if (c.progress) {
            EXPECT_EQ(progress, *c.progress);
        }
        // Finished says that the body arrived whole, not that it was accepted. The release cut by
        // ten bytes still ends with Finished, as all of its announced 299'994 bytes came, and then
        // fails its signature. The half body of 150'002 bytes must end without it.
        EXPECT_EQ(installed.events.back() == kFinished, c.finished);
    }
}

TEST_F(Updater, OneInstallAtATime) {
    // The server is held by pointer so that the test can destroy it halfway, which is how the
    // hanging download is made to fail.
    auto files = std::make_unique<HttpTestServer>();
    ASSERT_TRUE(files->start());
    files->stall("/t.exe");
    server.serve("/latest.json",
                 ok_json(manifest("0.4.0", files->url(QStringLiteral("/t.exe")).toStdString(),
                                  "c2ln", matching_platform())));
    UpdaterRig updater(local_runtime({server.url(QStringLiteral("/latest.json")).toStdString()},
                                     signer->pubkey_config(), installers.path()));
    const Called found = updater.check();
    ASSERT_TRUE(found.ok) << found.value;
    const Json args = {{"rid", found.value["rid"]}, {"onEvent", "updater://progress/first"}};

    // The first one's download is asked for and never answered, so it is still running.
    const int first = 1000;
    // This goes to the inner rig because install() would wait for an answer that does not come
    // yet. The id 1000 is far from the numbers that the following calls count up from 1.
    updater.rig.call(first, QStringLiteral("plugin:updater|download_and_install"),
                     QString::fromStdString(args.dump()));
    // Once the request has reached the server, the first install is certainly under way. Starting
    // the second one earlier would leave it to chance which of them is refused.
    ASSERT_TRUE(wait_until([&] { return files->requests.size() == 1; }));
    const auto second = updater.install({{"rid", found.value["rid"]}});
    EXPECT_FALSE(second.answer.ok);
    EXPECT_EQ(second.answer.value, "Обновление уже устанавливается");
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(files->requests.size(), 1u) << "the second one downloaded nothing";

    // Once the first has failed, another may start.
    files.reset();
    EXPECT_FALSE(updater.rig.answer(first).ok);
    // The server is gone, so this one fails too. What counts is that its error is a different one,
    // which shows that the failed install gave up its place. The same handle is used for the third
    // time, so neither a refusal nor a failure uses it up.
    const auto third = updater.install({{"rid", found.value["rid"]}});
    EXPECT_FALSE(third.answer.ok);
    EXPECT_NE(third.answer.value, "Обновление уже устанавливается");
    EXPECT_EQ(updater.rig.exit_requests, 0);
}

// One HTTPS server whose certificate (for 127.0.0.1 only) is made here and trusted only by
// the transports that are told to.
class UpdaterTls : public Updater {
  protected:
    // The base SetUp runs first, as these tests use its plain HTTP server and its signer next to
    // the HTTPS one. A fatal failure inside it returns only from that inner call, but googletest
    // still skips the test's body.
    void SetUp() override {
        Updater::SetUp();
        auto made = make_loopback_identity();
        ASSERT_TRUE(made);
        identity = *made;
        tls = std::make_unique<HttpTestServer>(identity);
        ASSERT_TRUE(tls->start());
    }

    // The identity is kept after the server is built because its certificate is also what a test
    // gives to the transport as an extra authority.
    TlsIdentity identity;
    std::unique_ptr<HttpTestServer> tls;
};

TEST_F(UpdaterTls, CertificatesAndRedirects) {
    const std::string body =
        manifest("0.4.0", "https://127.0.0.1:1/x", "c2ln", matching_platform());
    tls->serve("/latest.json", ok_json(body));
    tls->serve("/moved",
               Response{302,
                        "Found",
                        {},
                        true,
                        {{"Location", tls->url(QStringLiteral("/latest.json")).toUtf8()}}});
    // The plain server offers the same good manifest, so following the downgrade would give a
    // found version and not just some other error.
    server.serve("/latest.json", ok_json(body));
    tls->serve("/downgrade",
               Response{302,
                        "Found",
                        {},
                        true,
                        {{"Location", server.url(QStringLiteral("/latest.json")).toUtf8()}}});
    const QString ip = QStringLiteral("127.0.0.1");
    // This name leads to the same local server, but the certificate does not cover it. The host
    // name check can thus be tested apart from the question of who signed the certificate.
    const QString name = QStringLiteral("localhost");
    const std::string found = "0.4.0";
    // The client's own message for the one certificate error in each case.
    auto tls_error = [](QSslError::SslError error) {
        // The text is taken from Qt itself, so the comparison holds whatever wording the installed
        // Qt uses for the error.
        return check_failed("SSL handshake failed: " +
                            QSslError(error).errorString().toStdString());
    };
    const std::string untrusted = tls_error(QSslError::SelfSignedCertificate);
    const std::string other_name = tls_error(QSslError::HostNameMismatch);
    // The two switches have to work apart from each other. In the row with both faults, accepting
    // invalid certificates removes the first error but the host name mismatch must still stop the
    // request.
    const struct {
        const char* name;
        QString host;
        QString path;
        bool trusted;
        bool accept_invalid_certs;
        bool accept_invalid_hostnames;
        std::string expected;  // the version found, or the error text
    } cases[] = {
        {"trusted", ip, QStringLiteral("/latest.json"), true, false, false, found},
        {"untrusted", ip, QStringLiteral("/latest.json"), false, false, false, untrusted},
        {"untrusted, invalid certificates accepted", ip, QStringLiteral("/latest.json"), false,
         true, false, found},
        {"another host name", name, QStringLiteral("/latest.json"), true, false, false, other_name},
        {"another host name, invalid host names accepted", name, QStringLiteral("/latest.json"),
         true, false, true, found},
        {"untrusted and another host name, only certificates accepted", name,
         QStringLiteral("/latest.json"), false, true, false, other_name},
        {"https to https redirect", ip, QStringLiteral("/moved"), true, false, false, found},
        {"https to http redirect", ip, QStringLiteral("/downgrade"), true, false, false,
         check_failed("сервер перенаправил запрос с защищённого адреса на незащищённый: " +
                      tls->url(QStringLiteral("/downgrade")).toStdString() + " → " +
                      server.url(QStringLiteral("/latest.json")).toStdString())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // http is allowed for endpoints here: the redirect is refused all the same.
        UpdaterRuntime runtime = local_runtime({tls->url(c.path, c.host).toStdString()},
                                               signer->pubkey_config(), installers.path());
        // The switches are set on the transport directly, as it was already derived from the
        // settings in local_runtime() and would not notice a change there.
        runtime.transport.accept_invalid_certs = c.accept_invalid_certs;
        runtime.transport.accept_invalid_hostnames = c.accept_invalid_hostnames;
        if (c.trusted) runtime.transport.extra_ca_certificates = {identity.certificate};
        UpdaterRig updater(std::move(runtime));
        const Called answer = updater.check();
        if (c.expected == found) {
            ASSERT_TRUE(answer.ok) << answer.value;
            EXPECT_EQ(answer.value["version"], found);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, c.expected);
        }
    }
    EXPECT_TRUE(server.requests.empty()) << "the http server was never reached";
}

TEST_F(UpdaterTls, DownloadsNeedHttpsToo) {
    // A manifest fetched over https that points its download at http.
    const QByteArray payload = "MZ-installer";
    server.serve("/t.exe", Response{200, "OK", payload, true, {}});
    // The payload is really signed with the key the runtime knows, so the refusal below cannot be
    // put down to a bad signature. It has to come from the address.
    tls->serve("/latest.json",
               ok_json(manifest("0.4.0", server.url(QStringLiteral("/t.exe")).toStdString(),
                                signer->sign(payload, QStringLiteral("t")), matching_platform())));
    UpdaterRuntime runtime = local_runtime({tls->url(QStringLiteral("/latest.json")).toStdString()},
                                           signer->pubkey_config(), installers.path());
    runtime.settings.dangerous_insecure_transport_protocol = false;
    // local_runtime() derived the transport while plain http was still allowed, so it has to be
    // derived again. The extra certificate is added after that, since this assignment replaces the
    // whole set of options.
    runtime.transport = transport_options(runtime.settings);
    runtime.transport.extra_ca_certificates = {identity.certificate};
    UpdaterRig updater(std::move(runtime));
    // The check itself succeeds: the manifest came over https, and the http address inside it is
    // refused only when the download is asked for.
    const Called found = updater.check();
    ASSERT_TRUE(found.ok) << found.value;
    const auto installed = updater.install({{"rid", found.value["rid"]}});
    EXPECT_EQ(installed.answer.value,
              download_failed("адрес обновлений должен начинаться с https: " +
                              server.url(QStringLiteral("/t.exe")).toStdString()));
    EXPECT_TRUE(installed.events.empty());
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(UpdaterTls, DownloadRedirects) {
    const Release release = windows_release();
    ASSERT_FALSE(release.signature.empty());
    tls->serve("/t.exe", Response{200, "OK", release.payload, true, {}});
    // The plain server has the genuine installer as well, so a followed downgrade would pass the
    // signature check and start it. The redirect rule alone stands between the two.
    server.serve("/t.exe", Response{200, "OK", release.payload, true, {}});
    const QString secure = tls->url(QStringLiteral("/t.exe"));
    const QString plain = server.url(QStringLiteral("/t.exe"));
    tls->serve("/moved", redirect_to(secure.toUtf8()));
    tls->serve("/downgrade", redirect_to(plain.toUtf8()));
    tls->serve("/to-ftp", redirect_to("ftp://127.0.0.1/t.exe"));
    const QString most = serve_chain(*tls, QStringLiteral("most"), kMaxRedirects, secure);
    const QString one_more = serve_chain(*tls, QStringLiteral("more"), kMaxRedirects + 1, secure);
    const struct {
        const char* name;
        QString path;
        std::string error;  // empty: the installer starts
    } cases[] = {
        {"https to https", QStringLiteral("/moved"), ""},
        {"https to http", QStringLiteral("/downgrade"),
         download_failed("сервер перенаправил запрос с защищённого адреса на незащищённый: " +
                         tls->url(QStringLiteral("/downgrade")).toStdString() + " → " +
                         plain.toStdString())},
        {"to ftp", QStringLiteral("/to-ftp"),
         download_failed("сервер перенаправил запрос на адрес не http(s): ftp://127.0.0.1/t.exe")},
        {"the most redirects followed", most, ""},
        {"one redirect too many", one_more,
         download_failed("слишком много перенаправлений (больше " + std::to_string(kMaxRedirects) +
                         ")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        // The manifest is fetched directly in each row and only the address of the download
        // changes, so a redirect error here belongs to the download and carries its prefix.
        tls->serve("/latest.json",
                   ok_json(manifest("0.4.0", tls->url(c.path).toStdString(), release.signature,
                                    updater::platform_keys(release.target).front())));
        // http is allowed here: the downgrade is refused all the same.
        UpdaterRuntime runtime =
            local_runtime({tls->url(QStringLiteral("/latest.json")).toStdString()},
                          signer->pubkey_config(), temp.path());
        runtime.target = release.target;
        runtime.transport.extra_ca_certificates = {identity.certificate};
        // A new list for each row keeps an installer started by an earlier row from being counted
        // in a later one.
        auto launched = std::make_shared<std::vector<QByteArray>>();
        runtime.launch = recording_launch(launched);
        UpdaterRig updater(std::move(runtime));
        const Called found = updater.check();
        ASSERT_TRUE(found.ok) << found.value;
        const auto installed = updater.install({{"rid", found.value["rid"]}});
        if (c.error.empty()) {
            EXPECT_TRUE(installed.answer.ok) << installed.answer.value;
            ASSERT_EQ(launched->size(), 1u);
            EXPECT_EQ(launched->front(), release.payload);
        } else {
            EXPECT_FALSE(installed.answer.ok);
            EXPECT_EQ(installed.answer.value, c.error);
            // A refused redirect must not look like a download: the redirect's own response has a
            // body, yet neither Started nor Progress may be sent for it.
            EXPECT_TRUE(installed.events.empty());
            EXPECT_TRUE(launched->empty());
        }
    }
    EXPECT_TRUE(server.requests.empty()) << "the http server was never reached";
}

}  // namespace
}  // namespace talmira::app::test
