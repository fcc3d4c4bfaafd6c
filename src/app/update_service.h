#pragma once
// The page's two updater operations, check and download-and-install. The network work, the
// signature check and the writing of the installer run on worker threads of this service,
// so neither the GUI thread nor the command thread ever waits for them; only the start of
// the installer runs on the GUI thread (the Windows shell's "open" wants that thread), and
// then the application leaves through its normal exit path with code 0.
//
// A found update stays here under a numeric handle ("rid") until the process ends; every
// check that finds one makes a new handle.
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "app/update_transport.h"
#include "updater/install_update.h"
#include "updater/target.h"
#include "updater/update_check.h"
#include "updater/updater_settings.h"

namespace talmira::app {

// Everything the updater takes from the application; tests put their own parts in.
struct UpdaterRuntime {
    updater::UpdaterSettings settings;
    updater::Target target;
    std::string current_version;
    TransportOptions transport;
    // Called on a worker thread when an installer is about to be written.
    std::function<updater::InstallEnvironment()> environment;
    // Called on the GUI thread; fails with the system's error text.
    std::function<std::expected<void, std::string>(const updater::InstallerCommand&)> launch;
    // Called on the GUI thread once the installer has started.
    std::function<void()> exit_app;
};

// The compiled-in settings, this build's target and version, the system's temporary folder,
// SYSTEMROOT and the application's arguments, the platform's installer launch, and
// QCoreApplication::exit(0). Call it on the GUI thread. Fails only when the compiled-in
// settings do not read, which the build's tests rule out.
std::expected<UpdaterRuntime, std::string> compiled_in_updater();

// Refusals of download_and_install that come before any download.
inline constexpr std::string_view kUnknownUpdateMessage =
    "Сведений об этом обновлении больше нет — проверьте обновления ещё раз";
inline constexpr std::string_view kAlreadyInstallingMessage = "Обновление уже устанавливается";

// Sends a page event; any thread.
using PageEventSink = std::function<void(std::string name, std::string payload_json)>;

class UpdateService : public QObject {
  public:
    // Lives on the GUI thread.
    UpdateService(UpdaterRuntime runtime, PageEventSink emit_event);
    // Waits for running work.
    ~UpdateService() override;

    // Answers null, or {rid, currentVersion, version, date, body, rawJson}; for a build that
    // does not update itself, at once and asking nobody, {updatesItself: false, message:
    // updater::kNotPackagedMessage}. Fails with "Не удалось проверить обновления: " and the
    // updater's or the transport's detail.
    void check(const Reply& answer);

    // Arguments: `rid` (a handle from check), `onEvent` (the page event name that gets the
    // progress events), and optionally `restartAfterInstall` (default true), `headers` (an
    // object of extra request headers) and `timeout` (a limit in milliseconds for the whole
    // download). Answers null once the installer has started, just before the exit;
    // otherwise fails with a sentence that names the step (download, verification and
    // writing, start of the installer) and then the detail. One install at a time.
    void download_and_install(const Json& args, const Reply& answer);

  private:
    struct Install;
    void install(std::shared_ptr<Install> job);
    void launch(std::shared_ptr<Install> job, updater::PreparedInstall prepared);
    std::int64_t keep(updater::FoundUpdate found);

    UpdaterRuntime runtime_;
    PageEventSink emit_event_;
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<const updater::FoundUpdate>> found_;
    std::int64_t next_rid_ = 1;
    std::atomic<bool> installing_ = false;
    QThreadPool workers_;
};

}  // namespace talmira::app
