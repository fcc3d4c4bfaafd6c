/*
 * Answers the page's window and dialog calls in this process and passes the rest upstream. The
 * constructor fills a table from call name to handler; call tries it through run_here, and what
 * that declines goes to upstream_ unchanged. Both paths end in the reply signal with the page's
 * request id: local answers are queued, upstream ones are emitted as deliver_reply receives them.
 * Until attach_window has been called, even the window's own calls go upstream.
 */
#include "app/window_bridge.h"

#include <QMetaMethod>
#include <QPointer>

#include "app/args.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/permissions.h"
#include "app/qt_text.h"

namespace talmira::app {
// The handlers use window_ unchecked; run_here never calls them while it is null.
WindowBridge::WindowBridge(Upstream upstream, QObject* parent)
    : QObject(parent), upstream_(std::move(upstream)) {
    handlers_["plugin:window|show"] = [this](const Json&, const Reply& answer) {
        show_main_window(*window_);
        answer(Json(nullptr));
    };
    handlers_["plugin:window|hide"] = [this](const Json&, const Reply& answer) {
        window_->hide();
        answer(Json(nullptr));
    };
    handlers_["plugin:dialog|open"] = [this](const Json& args, const Reply& answer) {
        open_file_dialog(*window_, args, answer);
    };
    handlers_["plugin:dialog|message"] = [this](const Json& args, const Reply& answer) {
        show_message(*window_, args, answer);
    };
    auto yes_no = [this](const Json& args, const Reply& answer) {
        ask_yes_no(*window_, args, answer);
    };
    handlers_["plugin:dialog|confirm"] = yes_no;
    handlers_["plugin:dialog|ask"] = yes_no;
}

void WindowBridge::deliver_reply(int request_id, bool ok, const QString& json) {
    emit reply(request_id, ok, json);
}

void WindowBridge::deliver_event(const QString& name, const QString& payload_json) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&WindowBridge::pageEvent))) return;
    emit pageEvent(name, payload_json);
}

void WindowBridge::call(int requestId, const QString& name, const QString& argsJson) {
    if (!run_here(requestId, name, argsJson)) upstream_(requestId, name, argsJson);
}

bool WindowBridge::run_here(int request_id, const QString& name, const QString& args_json) {
    const std::string op = utf8(name);
    const auto handler = handlers_.find(op);
    // A call too long to read goes on too: the app refuses it in its own words.
    if (!window_ || handler == handlers_.end() || page_access(op) != PageAccess::Permitted ||
        args_json.size() > kMaxPageArgsLength)
        return false;
    // Answered through the event queue, also when the answer is ready at once, so the page
    // never sees an answer before its call has returned; a dialog's answer may come after the
    // window is gone, and then reaches nobody.
    const QPointer<WindowBridge> self(this);
    const Reply answer = [self, request_id](Result result) {
        // A failure travels as a JSON string of its error text, with ok false to tell it from a
        // result.
        const bool ok = result.has_value();
        QString json =
            qtext(dump_compact(ok ? std::move(*result) : Json(std::move(result.error()))));
        QMetaObject::invokeMethod(
            self.data(),
            [self, request_id, ok, json = std::move(json)] {
                if (self) emit self->reply(request_id, ok, json);
            },
            Qt::QueuedConnection);
    };
    // Empty text and null both count as no arguments, so a handler is only ever given an object;
    // [1] is refused with "expected an object".
    auto args = parse_json_strict(args_json.isEmpty() ? std::string("{}") : utf8(args_json));
    if (args && args->is_null()) *args = Json::object();
    if (!args || !args->is_object()) {
        answer(std::unexpected(
            invalid_args_text(op, args ? std::string("expected an object") : args.error())));
        // Still true, as the call has its answer: false would send it upstream for a second one.
        return true;
    }
    const Result done = guarded([&]() -> Result {
        handler->second(*args, answer);
        return Json(nullptr);
    });
    // Success only means that the handler returned; it gives its own answer, perhaps later, so the
    // null in done is never sent.
    if (!done) answer(done);
    return true;
}

}  // namespace talmira::app
