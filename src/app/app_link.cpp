/*
 * Frames JSON messages onto a local socket and hands those that arrive to the bridge or the
 * window. Outgoing messages pass through send(), which holds them in unsent_ until the connected
 * handler writes them out in order. Incoming bytes gather in frames_, and read() gives each
 * message it yields to take(), which acts on its op. open() must come first, since take() uses the
 * pointers it stores.
 */
#include "app/app_link.h"

#include <QWidget>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/window_bridge.h"

namespace talmira::app {
namespace {

// A missing key and a value that is not a string both give a null QString.
QString text_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? qtext(it->get_ref<const std::string&>())
                                                  : QString();
}

}  // namespace

AppLink::AppLink(QObject* parent) : QObject(parent) {
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        socket_.write(unsent_);
        unsent_.clear();
    });
    connect(&socket_, &QLocalSocket::readyRead, this, &AppLink::read);
    connect(&socket_, &QLocalSocket::disconnected, this, &AppLink::ended);
    // A connection attempt that fails never emits disconnected, so it is reported here; an error
    // while still connected is left to that signal, so ended() is not emitted twice.
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] {
        if (socket_.state() != QLocalSocket::ConnectedState) emit ended();
    });
}

void AppLink::open(const QString& server, const std::string& token, WindowBridge& bridge,
                   QWidget& window) {
    // Neither object is owned; both must outlive the messages handled here.
    bridge_ = &bridge;
    window_ = &window;
    socket_.connectToServer(server);
    // Sent or queued at once, so it precedes any call made after open().
    send(Json{{"op", "hello"}, {"token", token}});
}

void AppLink::send_call(int request_id, const QString& name, const QString& args) {
    send(Json{{"op", "call"}, {"id", request_id}, {"name", utf8(name)}, {"args", utf8(args)}});
}

void AppLink::send_shown(bool shown) {
    send(Json{{"op", shown ? "shown" : "hidden"}});
}

void AppLink::send(const Json& message) {
    // A socket still connecting is not open for writing yet: what comes meanwhile waits.
    if (socket_.state() == QLocalSocket::ConnectedState)
        socket_.write(window_frame(message));
    else
        unsent_.append(window_frame(message));
}

void AppLink::read() {
    frames_.append(socket_.readAll());
    while (auto message = frames_.next()) take(*message);
    // Messages framed before the error have been handled by now; dropping the connection then
    // leads to ended().
    if (frames_.error()) socket_.abort();
}

// An op other than the four below is ignored.
void AppLink::take(const Json& message) {
    const std::string& op = message["op"].get_ref<const std::string&>();
    if (op == "reply") {
        // A reply without an integer id and a boolean ok is dropped, so its call gets no answer
        // from it.
        const auto id = message.find("id");
        const auto ok = message.find("ok");
        if (id == message.end() || !id->is_number_integer() || ok == message.end() ||
            !ok->is_boolean())
            return;
        bridge_->deliver_reply(id->get<int>(), ok->get<bool>(), text_of(message, "json"));
    } else if (op == "event") {
        bridge_->deliver_event(text_of(message, "name"), text_of(message, "payload"));
    } else if (op == "show") {
        show_main_window(*window_);
    } else if (op == "minimise") {
        window_->showMinimized();
    }
}

}  // namespace talmira::app
