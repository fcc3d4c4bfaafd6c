#include "app/update_service.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/app_config.h"
#include "app/args.h"
#include "app/qt_text.h"
#include "base/utf8.h"
#include "core/commands.h"
#include "platform/launch_installer.h"

namespace talmira::app {
namespace {

constexpr const char* kOperation = "plugin:updater|download_and_install";

std::string invalid(const std::string& why) {
    return invalid_args_text(kOperation, why);
}

// What the page shows under the update button: the step that failed, then the detail from
// the updater or the transport.
constexpr std::string_view kUpdateCheckFailedLeadIn = "Не удалось проверить обновления: ";
constexpr std::string_view kDownloadFailedLeadIn = "Не удалось скачать обновление: ";
constexpr std::string_view kNotInstalledLeadIn = "Обновление не установлено: ";
constexpr std::string_view kLaunchFailedLeadIn = "Не удалось запустить установку обновления: ";

std::unexpected<std::string> failed(std::string_view lead_in, std::string_view detail) {
    return std::unexpected(std::string(lead_in) + std::string(detail));
}

// The application's arguments are read here, on the GUI thread; the rest when an installer
// is about to be written.
std::function<updater::InstallEnvironment()> system_install_environment() {
    // Index 0 is the program itself and is skipped: a start as `app --x y` gives "--x" and "y".
    // The returned function holds its own copy of the list, because it runs later on a worker
    // thread.
    std::vector<std::string> app_args;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) app_args.push_back(utf8(arguments[i]));
    return [app_args] {
        updater::InstallEnvironment environment;
        std::error_code ec;
        // Without a temporary folder the installer cannot be written, and that write says so.
        environment.temp_dir = std::filesystem::temp_directory_path(ec);
        const QString root = qEnvironmentVariable("SYSTEMROOT");
        if (!root.isEmpty()) environment.system_root = path_from_utf8(utf8(root));
        environment.app_args = app_args;
        return environment;
    };
}

std::expected<std::int64_t, std::string> read_rid(const Json& args) {
    const auto it = args.find("rid");
    if (it == args.end() || it->is_null())
        return std::unexpected(invalid("missing required key rid"));
    if (!it->is_number_integer())
        return std::unexpected(invalid("invalid type for `rid`: expected an integer"));
    // The JSON library keeps non-negative parsed integers as unsigned, so a value past the signed
    // maximum would turn negative on conversion: 9223372036854775807 passes, 9223372036854775808
    // is refused. Negative numbers pass here and then match no handle, since handles count up from
    // 1.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalid("invalid value for `rid`: out of range"));
    return it->get<std::int64_t>();
}

// Accepts visible ASCII except the HTTP separators: "X-Test" passes, while "X Test", "X:Test" and
// an empty name do not. Bytes of non-ASCII UTF-8 text are 0x80 or above and are refused too.
bool is_token(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    return true;
}

std::expected<std::vector<std::pair<QByteArray, QByteArray>>, std::string> read_headers(
    const Json& args) {
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    const auto it = args.find("headers");
    if (it == args.end() || it->is_null()) return headers;
    if (!it->is_object())
        return std::unexpected(invalid("invalid type for `headers`: expected an object"));
    for (const auto& [name, value] : it->items()) {
        if (!is_token(name))
            return std::unexpected(invalid("invalid header name `" + quote_input(name) + "`"));
        if (!value.is_string())
            return std::unexpected(
                invalid("invalid value for header `" + quote_input(name) + "`: expected a string"));
        const std::string text = value.get<std::string>();
        // The length 3 is spelled out because the NUL in the set would otherwise end the literal.
        // A line break inside a value could start another header line in the request.
        if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::unexpected(invalid("invalid value for header `" + quote_input(name) + "`"));
        headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(text));
    }
    return headers;
}

std::expected<std::optional<std::chrono::milliseconds>, std::string> read_timeout(
    const Json& args) {
    const auto it = args.find("timeout");
    // Absent or null gives an empty optional inside a successful result, so callers must tell "no
    // limit" apart from a refusal.
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_number())
        return std::unexpected(invalid("invalid type for `timeout`: expected a number"));
    const double ms = it->get<double>();
    // Up to a day; beyond that is no limit worth the name, and QTimer takes an int.
    if (!(ms > 0) || ms > 86'400'000)
        return std::unexpected(
            invalid("invalid value for `timeout`: expected milliseconds above 0"));
    // Rounding up keeps a fraction from becoming a limit of zero: 0.4 gives 1 ms and 1500.2 gives
    // 1501 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms)));
}

std::string progress_event(const char* kind, Json data) {
    Json event = Json::object();
    event["event"] = kind;
    // Null data leaves the key out, so the last event is just {"event":"Finished"}. An unknown
    // length still yields a data object, {"contentLength":null}, because only the inner value is
    // null there.
    if (!data.is_null()) event["data"] = std::move(data);
    return dump_compact(event);
}

// The installer and its folder, which write_installer made for it alone.
void remove_installer(const std::filesystem::path& file) {
    // Errors are dropped, as the caller already has a launch failure to report. The file must go
    // first: the second remove deletes the folder only if it is empty.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.parent_path(), ec);
}

}  // namespace

std::expected<UpdaterRuntime, std::string> compiled_in_updater() {
    auto settings = updater::read_updater_settings(updater_settings_json());
    if (!settings) return std::unexpected("compiled-in updater settings: " + settings.error());
    UpdaterRuntime runtime;
    runtime.settings = std::move(*settings);
    runtime.target = updater::current_target();
    runtime.current_version = std::string(kVersion);
    // Reads runtime.settings, so it has to follow the move above; the local settings value is
    // spent by then.
    runtime.transport = transport_options(runtime.settings);
    if (const std::string_view pem = update_test_ca_pem(); !pem.empty())
        runtime.transport.extra_ca_certificates = QSslCertificate::fromData(
            QByteArray(pem.data(), static_cast<qsizetype>(pem.size())), QSsl::Pem);
    runtime.environment = system_install_environment();
    runtime.launch = [](const updater::InstallerCommand& command) {
        return platform::launch_installer(command.program, command.parameters, command.arguments);
    };
    runtime.exit_app = [] { QCoreApplication::exit(0); };
    return runtime;
}

// State of one accepted install, shared by the worker task and the queued launch so that it
// outlives whichever finishes first.
struct UpdateService::Install {
    std::shared_ptr<const updater::FoundUpdate> update;
    std::string channel;
    bool relaunch = true;
    DownloadRequest request;
    Reply answer;
};

UpdateService::UpdateService(UpdaterRuntime runtime, PageEventSink emit_event)
    : runtime_(std::move(runtime)), emit_event_(std::move(emit_event)) {
    // A check and a download may overlap; more checks wait their turn.
    workers_.setMaxThreadCount(2);
}

// Tasks in the pool hold a raw `this`, so they must end before the members they use are destroyed.
// A download in progress therefore delays destruction until it ends.
UpdateService::~UpdateService() {
    workers_.waitForDone();
}

// Two checks that find the same release get two handles, for example 1 and 2, and both stay
// usable. The entry is shared and const, so a job can go on reading it after the lock is released.
std::int64_t UpdateService::keep(updater::FoundUpdate found) {
    const std::lock_guard lock(mutex_);
    const std::int64_t rid = next_rid_++;
    found_.emplace(rid, std::make_shared<const updater::FoundUpdate>(std::move(found)));
    return rid;
}

void UpdateService::check(const Reply& answer) {
    workers_.start([this, answer] {
        answer(guarded([&]() -> Result {
            // A build that is not packaged is told so in full; it is no failure of the check,
            // and the page shows it as the way this build is updated, not as an error.
            if (!updater::updates_itself(runtime_.target))
                return Json{{"updatesItself", false},
                            {"message", std::string(updater::kNotPackagedMessage)}};
            const UpdateTransport transport(runtime_.transport);
            auto found = updater::check_for_update(
                runtime_.settings, runtime_.target, runtime_.current_version,
                [&transport](const std::string& url) { return transport.fetch_manifest(url); });
            if (!found) return failed(kUpdateCheckFailedLeadIn, found.error());
            if (!*found) return Json(nullptr);

            const updater::FoundUpdate& update = **found;
            Json raw = Json::parse(update.raw_json, nullptr, false);
            if (raw.is_discarded()) raw = update.raw_json;
            Json out = Json::object();
            out["rid"] = keep(update);
            out["currentVersion"] = update.current_version;
            out["version"] = update.version;
            out["date"] = update.date ? Json(*update.date) : Json(nullptr);
            out["body"] = update.body ? Json(*update.body) : Json(nullptr);
            out["rawJson"] = std::move(raw);
            return out;
        }));
    });
}

void UpdateService::download_and_install(const Json& args, const Reply& answer) {
    const auto rid = read_rid(args);
    const auto channel = required_string(args, "onEvent");
    const auto relaunch = optional_bool(args, "restartAfterInstall", true);
    auto headers = read_headers(args);
    const auto timeout = read_timeout(args);
    // Everything is parsed first, then the first failure in this order is answered, so a request
    // with several bad arguments names just one. Dereferencing the results further down relies on
    // these checks.
    if (!rid) return answer(std::unexpected(rid.error()));
    if (!channel) return answer(std::unexpected(invalid(channel.error())));
    if (!relaunch) return answer(std::unexpected(invalid(relaunch.error())));
    if (!headers) return answer(std::unexpected(headers.error()));
    if (!timeout) return answer(std::unexpected(timeout.error()));

    std::shared_ptr<const updater::FoundUpdate> update;
    {
        const std::lock_guard lock(mutex_);
        const auto it = found_.find(*rid);
        if (it != found_.end()) update = it->second;
    }
    if (!update) return answer(std::unexpected(std::string(kUnknownUpdateMessage)));
    // The exchange tests and sets in one step, so of two simultaneous calls only one goes on. It
    // comes after the other refusals because they return without clearing the flag; from here on a
    // failing job has to clear it.
    if (installing_.exchange(true))
        return answer(std::unexpected(std::string(kAlreadyInstallingMessage)));

    // Copies the URL out of the update before the pointer is moved into the job below.
    DownloadRequest request{
        .url = update->url, .headers = std::move(*headers), .time_limit = *timeout};
    auto job = std::make_shared<Install>(Install{
        .update = std::move(update),
        .channel = *channel,
        .relaunch = *relaunch,
        .request = std::move(request),
        .answer = answer,
    });
    workers_.start([this, job] { install(job); });
}

// On a worker: download, verify, write. The launch goes to the GUI thread.
void UpdateService::install(std::shared_ptr<Install> job) {
    // A successful outcome means only that the launch has been queued, so nothing is answered here
    // in that case.
    const Result outcome = guarded([&]() -> Result {
        auto send = [&](const char* kind, Json data) {
            emit_event_(job->channel, progress_event(kind, std::move(data)));
        };
        // The callbacks capture locals by reference, which holds because download calls them only
        // while it runs and returns before this scope ends.
        const DownloadProgress progress{
            .started =
                [&](std::optional<std::uint64_t> length) {
                    send("Started",
                         Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
                },
            .received =
                [&](std::size_t block) {
                    send("Progress", Json{{"chunkLength", block}});
                },
            .finished = [&] { send("Finished", Json(nullptr)); },
        };
        const UpdateTransport transport(runtime_.transport);
        auto bytes = transport.download(job->request, progress);
        if (!bytes) return failed(kDownloadFailedLeadIn, bytes.error());

        updater::InstallEnvironment environment = runtime_.environment();
        // The installer kinds taken are those of the target the update was found for.
        environment.os = runtime_.target.os;
        environment.relaunch = job->relaunch;
        auto prepared =
            updater::prepare_install_file(*job->update, *bytes, runtime_.settings, environment);
        if (!prepared) return failed(kNotInstalledLeadIn, prepared.error());
        // Passing `this` as the context runs the call on the thread the service lives on, and Qt
        // drops it if the service is destroyed first. The prepared install moves into the closure,
        // since this stack frame is gone by then.
        QMetaObject::invokeMethod(
            this, [this, job, ready = std::move(*prepared)] { launch(job, ready); },
            Qt::QueuedConnection);
        return Json(nullptr);
    });
    // The flag is cleared before the answer, so a page that retries as soon as it hears of the
    // failure is not refused as already installing.
    if (!outcome) {
        installing_ = false;
        job->answer(outcome);
    }
}

// On the GUI thread, with a verified installer on disk.
void UpdateService::launch(std::shared_ptr<Install> job, updater::PreparedInstall prepared) {
    const Result launched = guarded([&]() -> Result {
        auto started = runtime_.launch(prepared.command);
        if (!started) return failed(kLaunchFailedLeadIn, started.error());
        return Json(nullptr);
    });
    // A failed start undoes the attempt: the installer is deleted and the flag cleared before the
    // answer, which lets the same handle be tried again. After a successful start the flag stays
    // set, so no second install begins while the application is leaving, and the file stays on
    // disk for the installer.
    if (!launched) {
        remove_installer(prepared.installer_file);
        installing_ = false;
        job->answer(launched);
        return;
    }
    // The answer is queued first; the exit may well come before the page reads it.
    job->answer(launched);
    // The job has been answered and the installer started, so an exception has no one left to go
    // to, and it must not escape into the Qt event loop that called this.
    try {
        runtime_.exit_app();
    } catch (...) {
    }
}

}  // namespace talmira::app
