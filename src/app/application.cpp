#include "app/application.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_config.h"
#include "app/autostart.h"
#include "app/bridge.h"
#include "app/instance_key.h"
#include "app/launch_options.h"
#include "app/native_ops.h"
#include "app/notifier.h"
#include "app/page_announcer.h"
#include "app/power_watcher.h"
#include "app/process_setup.h"
#include "app/qt_text.h"
#include "app/single_instance.h"
#include "app/startup_report.h"
#include "app/tray.h"
#include "app/update_service.h"
#include "app/window_host.h"
#include "core/alert_sender.h"
#include "core/alert_store.h"
#include "core/check_runner.h"
#include "core/command_desk.h"
#include "core/db.h"
#include "core/metrics_export.h"
#include "core/outside_changes.h"
#include "core/ping_delivery.h"
#include "core/ping_status.h"
#include "core/power_gate.h"
#include "core/run_alerts.h"
#include "core/scheduler.h"
#include "platform/data_dir.h"
#include "platform/power.h"

namespace talmira::app {
namespace {

// How often the app looks whether a weekly summary is due.
constexpr int kWeeklySummaryLookMs = 10 * 60 * 1000;

// What the running application holds. Never destroyed: at exit a check may still be running
// on a thread of the check runner, and it uses the database and the announcer.
class Shell {
  public:
    Shell() : window_(std::make_unique<WindowHost>(bridge_, window_program())) {}

    WindowHost& window() { return *window_; }

    // The start-up hook: database, shared state, tray, scheduler, in that order.
    std::expected<void, std::string> start_up() {
        const auto roaming = platform::roaming_data_dir();
        auto opened = open_database(roaming, kIdentifier);
        if (!opened) return std::unexpected(opened.error());
        db_ = std::make_unique<Db>(std::move(opened->connection));

        auto tray = build_tray(QApplication::windowIcon(), [this] { window_->show(); });
        if (!tray) return std::unexpected(tray.error());
        tray_ = std::move(*tray);

        notifier_ = make_desktop_notifier(tray_->icon());
        announcer_ = std::make_unique<PageAnnouncer>(*notifier_, bridge_);
        metrics_ = std::make_unique<MetricsExporter>(*db_);
        pings_ = std::make_unique<PingDelivery>(
            PingDeliveryOptions{},
            [this](const std::string& id, const std::string& url,
                   const std::optional<std::string>& failure) { note_ping(id, url, failure); });
        alert_sender_ = std::make_unique<AlertSender>(
            *db_, AlertSenderOptions{},
            [this](const std::optional<std::string>&, bool record_changed) {
                if (record_changed)
                    bridge_.post_page_event(std::string(kAlertsChangedEvent), "null");
            });
        alerts_ = std::make_unique<RunAlerts>(pings_.get(), metrics_.get(), alert_sender_.get());
        start_power_gate();
        env_ = std::make_unique<CheckEnv>(CheckEnv{*db_, *announcer_, std::move(opened->file)});
        env_->listener = alerts_.get();
        env_->power = power_;
        runner_ = std::make_unique<CheckRunner>(*env_);
        commands_ =
            std::make_unique<CommandDesk>(*db_, *runner_, metrics_.get(), env_->database_file,
                                          pings_.get(), alert_sender_.get(), power_.get());
        auto updater = compiled_in_updater();
        if (!updater) return std::unexpected(updater.error());
        updates_ = std::make_unique<UpdateService>(
            std::move(*updater), [this](std::string name, std::string payload) {
                bridge_.post_page_event(std::move(name), std::move(payload));
            });
        ops_ = std::make_unique<NativeOps>(*notifier_, *updates_);
        bridge_.attach(*commands_, *ops_);

        watch_outside_changes();
        send_weekly_summaries();
        metrics_->request();
        start_scheduler(
            *db_,
            [&runner = *runner_](const std::string& id, std::function<void()> ended) {
                runner.submit(RunKind::check, id,
                              [ended = std::move(ended)](const CheckRunner::Result&) { ended(); });
            },
            &runner_->stops(), power_.get());
        return {};
    }

    // The tray icon goes, and the window process is told to end (it goes down properly on
    // its own); the rest ends with this process.
    void close_window() {
        tray_.reset();
        window_->close();
    }

  private:
    // Mains power first (core/power_gate.h): the gate knows the setting from the start and
    // the power source from the system's signal; each change reloads the page's list, whose
    // cards say which backups wait for mains.
    void start_power_gate() {
        power_ = std::make_shared<PowerGate>(platform::on_battery);
        if (auto guard = db_->lock()) power_->read_setting(*guard);
        power_changed_ = power_->subscribe(
            [this] { bridge_.post_page_event(std::string(kBackupsChangedEvent), "null"); });
        power_watcher_ = watch_power(*power_);
    }

    // What talmira-cli records in this database reaches the window, the desktop and the
    // metrics file as the app's own checks do. Looked at on the commands' thread: the
    // database may be held by a check for a moment. The first look, at once, learns where
    // things stand.
    void watch_outside_changes() {
        const auto look = [this] {
            commands_->post([this] {
                std::vector<OutsideNotice> notices;
                {
                    auto guard = db_->lock();
                    if (!guard) return;
                    auto changed = outside_.look(*guard);
                    if (!changed) return;
                    if (!*changed && outside_started_) return;
                    outside_started_ = true;
                    auto found = outside_.notices(*guard);
                    if (found) notices = std::move(*found);
                    if (!*changed) return;
                }
                for (const auto& n : notices) announcer_->show_notification(n.title, n.body);
                bridge_.post_page_event(std::string(kBackupsChangedEvent), "null");
                // talmira-cli may have changed the notification addresses too.
                bridge_.post_page_event(std::string(kAlertsChangedEvent), "null");
                metrics_->request();
            });
        };
        look();
        auto* timer = new QTimer(&bridge_);
        QObject::connect(timer, &QTimer::timeout, look);
        timer->start(kOutsideChangesIntervalMs);
    }

    // The weekly summaries go out when due: looked for at the start and every few minutes,
    // on the commands' thread (the database may be held by a check for a moment).
    void send_weekly_summaries() {
        const auto look = [this] {
            commands_->post([this] { alert_sender_->send_due_summaries(); });
        };
        look();
        auto* timer = new QTimer(&bridge_);
        QObject::connect(timer, &QTimer::timeout, look);
        timer->start(kWeeklySummaryLookMs);
    }

    // Told on a delivery thread, and kept off it too: the database may be held by a check
    // for a while. The card hears of a change through "backup-pinged".
    void note_ping(const std::string& id, const std::string& url,
                   const std::optional<std::string>& failure) {
        commands_->post([this, id, url, failure] {
            auto guard = db_->lock();
            if (!guard) return;
            auto changed = note_ping_result(*guard, id, url, failure);
            if (changed && *changed)
                bridge_.post_page_event(std::string(kBackupPingedEvent),
                                        dump_compact(Json{{"backupId", id}}));
        });
    }

    Bridge bridge_;
    std::unique_ptr<WindowHost> window_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<PageAnnouncer> announcer_;
    std::unique_ptr<MetricsExporter> metrics_;
    std::unique_ptr<PingDelivery> pings_;
    std::unique_ptr<AlertSender> alert_sender_;
    std::unique_ptr<RunAlerts> alerts_;
    std::shared_ptr<PowerGate> power_;
    PowerGate::Subscription power_changed_;
    std::unique_ptr<PowerWatcher> power_watcher_;
    OutsideChanges outside_;        // used on the commands' thread only
    bool outside_started_ = false;  // likewise
    std::unique_ptr<CheckEnv> env_;
    std::unique_ptr<CheckRunner> runner_;
    std::unique_ptr<CommandDesk> commands_;
    std::unique_ptr<UpdateService> updates_;
    std::unique_ptr<NativeOps> ops_;
};

// Nothing is flushed or joined: a running check is abandoned with the process, and SQLite
// folds a leftover write-ahead log back at the next start.
[[noreturn]] void finish(Shell& shell, SingleInstance& instance, int code) {
    shell.close_window();
    instance.release();
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int run(int argc, char** argv) {
    drop_qt_messages();
    name_application();
    // Only the program's name reaches Qt: Qt takes switches from the command line, and this
    // program takes none of its own but the sign-in entry's.
    const LaunchOptions launch = read_launch_options(argc, argv);
    int qt_argc = argc > 0 ? 1 : 0;
    char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication qt(qt_argc, qt_argv);

    // First of all: a second launch hands over and ends, touching nothing else.
    SingleInstance instance(instance_lock_path(), instance_server_name());
    if (instance.claim() == SingleInstance::Role::HandedOver) return 0;

    dress_application(qt);
    QApplication::setQuitOnLastWindowClosed(false);

    auto* shell = new Shell;
    QObject::connect(&instance, &SingleInstance::showRequested, &qt,
                     [shell] { shell->window().show(); });
    // Started at sign-in, the app keeps to the tray until its window is asked for, and no
    // window process is even started; a desktop with no tray gets the window minimised, as
    // a close request would leave it.
    if (launch.at_sign_in) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) shell->window().show_minimised();
    } else if (kMainWindow.visible) {
        shell->window().show();
    }

    if (auto started = shell->start_up(); !started) {
        shell->close_window();
        report_startup_failure(started.error());
        finish(*shell, instance, 1);
    }
    // An entry written before the sign-in argument existed would open the window at every
    // sign-in; where it cannot be rewritten, it keeps working as it did.
    static_cast<void>(autostart::refresh());
    finish(*shell, instance, QApplication::exec());
}

}  // namespace talmira::app
