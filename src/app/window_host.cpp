#include "app/window_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/app_config.h"
#include "app/bridge.h"
#include "app/foreground.h"
#include "app/instance_key.h"
#include "app/qt_text.h"
#include "base/hex.h"
#include "platform/random.h"

namespace talmira::app {
namespace {

// A window process that has not proved itself by then never will.
constexpr int kHelloTimeoutMs = 15'000;
// A window process asked to end (its connection closed) that is still there by then is
// stuck, and is ended by force.
constexpr int kEndTimeoutMs = 10'000;

std::string random_hex(std::size_t bytes) {
    std::array<std::uint8_t, 32> buffer{};
    const std::span<std::uint8_t> out(buffer.data(), std::min(bytes, buffer.size()));
    if (!platform::fill_random(std::as_writable_bytes(out))) return {};
    return to_hex(out);
}

// Compared in full whatever differs first, so the time taken tells nothing of the token.
bool same_token(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

WindowHost::WindowHost(Bridge& bridge, QString program, QObject* parent)
    : QObject(parent), bridge_(bridge), program_(std::move(program)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &WindowHost::take_connection);
    release_timer_.setSingleShot(true);
    release_timer_.setInterval(page_release_delay());
    connect(&release_timer_, &QTimer::timeout, this, [this] {
        if (!shown_) drop_link();
    });
    kill_timer_.setSingleShot(true);
    kill_timer_.setInterval(kEndTimeoutMs);
    connect(&kill_timer_, &QTimer::timeout, this, [this] {
        if (process_) process_->kill();
    });
}

WindowHost::~WindowHost() {
    close();
}

void WindowHost::set_release_delay(std::chrono::milliseconds delay) {
    release_timer_.setInterval(delay);
}

qint64 WindowHost::process_id() const {
    return process_ ? process_->processId() : 0;
}

void WindowHost::show() {
    want(Want::show);
}

void WindowHost::show_minimised() {
    want(Want::minimised);
}

void WindowHost::close() {
    wanted_ = Want::nothing;
    drop_link();
}

void WindowHost::want(Want what) {
    wanted_ = what;
    release_timer_.stop();
    if (link_)
        send_wanted();
    else if (!process_)
        start_process();
    // Otherwise a process is starting (it is told once it has connected) or ending (a new one
    // starts when it has ended).
}

void WindowHost::start_process() {
    if (!server_.isListening()) {
        // Where the private folder cannot hold a socket (its path too long), Qt's temp folder
        // does, the socket itself being the user's only.
        const QString unique = qtext(random_hex(8));
        if (!server_.listen(window_server_name(unique)) &&
            !server_.listen(QStringLiteral("talmira-window-") + unique)) {
            wanted_ = Want::nothing;
            return;
        }
    }
    token_ = random_hex(32);
    if (token_.empty()) {
        wanted_ = Want::nothing;
        return;
    }
    process_ = new QProcess(this);
    process_->setProgram(program_);
    process_->setArguments({QString::fromLatin1(kWindowServerOption), server_.fullServerName()});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kWindowTokenVariable), qtext(token_));
    process_->setProcessEnvironment(environment);
    // Whatever the window process writes goes where this process's own output goes.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::finished, this, &WindowHost::process_ended);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process_ended();
    });
    process_connected_ = false;
    process_->start();
}

void WindowHost::take_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only the process started last, only once, only before it has connected.
        if (link_ || !process_ || token_.empty()) {
            socket->abort();
            continue;
        }
        auto frames = std::make_shared<WindowFrames>();
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, frames] { read_hello(socket, frames); });
        QTimer::singleShot(kHelloTimeoutMs, socket, [this, socket] {
            if (socket != link_) socket->abort();
        });
        read_hello(socket, frames);
    }
}

void WindowHost::read_hello(QLocalSocket* socket, const std::shared_ptr<WindowFrames>& frames) {
    frames->append(socket->readAll());
    const auto hello = frames->next();
    if (!hello) {
        if (frames->error()) socket->abort();
        return;
    }
    const auto token = hello->find("token");
    if ((*hello)["op"] != "hello" || token == hello->end() || !token->is_string() ||
        !same_token(token->get<std::string>(), token_) || link_) {
        socket->abort();
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    token_.clear();
    attach(socket, frames);
}

void WindowHost::attach(QLocalSocket* socket, std::shared_ptr<WindowFrames> frames) {
    link_ = socket;
    link_frames_ = std::move(frames);
    process_connected_ = true;
    connect(socket, &QLocalSocket::readyRead, this, &WindowHost::read_link);
    connect(socket, &QLocalSocket::disconnected, this, &WindowHost::drop_link);
    reply_connection_ =
        connect(&bridge_, &Bridge::reply, this, [this](int id, bool ok, const QString& json) {
            const auto request = page_requests_.find(id);
            if (request == page_requests_.end()) return;
            const int page_id = request->second;
            page_requests_.erase(request);
            send(Json{{"op", "reply"}, {"id", page_id}, {"ok", ok}, {"json", utf8(json)}});
        });
    event_connection_ = connect(
        &bridge_, &Bridge::pageEvent, this, [this](const QString& name, const QString& payload) {
            send(Json{{"op", "event"}, {"name", utf8(name)}, {"payload", utf8(payload)}});
        });
    emit windowConnected();
    send_wanted();
    read_link();  // what came along with the hello
}

void WindowHost::read_link() {
    if (!link_) return;
    link_frames_->append(link_->readAll());
    while (link_) {
        auto message = link_frames_->next();
        if (!message) break;
        take(*message);
    }
    if (link_ && link_frames_->error()) drop_link();
}

void WindowHost::take(const Json& message) {
    const std::string& op = message["op"].get_ref<const std::string&>();
    if (op == "call") {
        const auto id = message.find("id");
        const auto name = message.find("name");
        const auto args = message.find("args");
        if (id == message.end() || !id->is_number_integer() || name == message.end() ||
            !name->is_string() || args == message.end() || !args->is_string())
            return;
        const int request = next_request_++;
        page_requests_[request] = id->get<int>();
        bridge_.call(request, qtext(name->get_ref<const std::string&>()),
                     qtext(args->get_ref<const std::string&>()));
    } else if (op == "shown") {
        shown_ = true;
        release_timer_.stop();
    } else if (op == "hidden") {
        shown_ = false;
        release_timer_.start();
    }
}

void WindowHost::send(const Json& message) {
    if (link_) link_->write(window_frame(message));
}

void WindowHost::send_wanted() {
    if (wanted_ == Want::nothing) return;
    const bool show = wanted_ == Want::show;
    wanted_ = Want::nothing;
    // On Windows this process may have the right to take the foreground (a later launch or
    // the tray handed it over); the window process asks for it in its place.
    if (show) allow_process_to_take_foreground(process_id());
    send(Json{{"op", show ? "show" : "minimise"}});
}

void WindowHost::drop_link() {
    release_timer_.stop();
    shown_ = false;
    if (!link_) return;
    disconnect(reply_connection_);
    disconnect(event_connection_);
    page_requests_.clear();
    QLocalSocket* socket = link_;
    link_ = nullptr;
    link_frames_.reset();
    disconnect(socket, nullptr, this, nullptr);
    // Closing the connection is what ends the window process.
    socket->abort();
    socket->deleteLater();
    if (process_) kill_timer_.start();
}

void WindowHost::process_ended() {
    if (!process_) return;
    drop_link();
    kill_timer_.stop();
    const bool had_connected = process_connected_;
    process_->deleteLater();
    process_ = nullptr;
    token_.clear();
    emit windowEnded();
    // A window asked for while the last process was ending gets a new one; a process that
    // ended before it could connect is not started again and again.
    if (wanted_ != Want::nothing && had_connected)
        start_process();
    else
        wanted_ = Want::nothing;
}

QString window_program() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("talmira-window.exe");
#else
    const QString name = QStringLiteral("talmira-window");
#endif
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(name);
    if (QFileInfo::exists(beside)) return beside;
    return QDir::cleanPath(here.filePath(QStringLiteral("../libexec/") + name));
}

std::chrono::milliseconds page_release_delay() {
    const QByteArray text = qgetenv("TALMIRA_TEST_PAGE_RELEASE_MS");
    long long ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.isEmpty() || error != std::errc() || end != text.data() + text.size() || ms < 0)
        return kPageReleaseDelay;
    return std::chrono::milliseconds(ms);
}

}  // namespace talmira::app
