#include "app/bridge.h"

#include <QMetaMethod>

#include "app/args.h"
#include "app/native_ops.h"
#include "app/permissions.h"
#include "app/qt_text.h"
#include "base/utf8.h"
#include "core/commands.h"

namespace talmira::app {

// Holds references without owning them, so both objects must live for as long as calls can arrive.
// One pointer to this pair means that either both are present or neither is.
struct Bridge::Attached {
    CommandDesk& commands;
    NativeOps& ops;
};

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

Bridge::Bridge(QObject* parent) : QObject(parent) {}

Bridge::~Bridge() = default;

void Bridge::attach(CommandDesk& commands, NativeOps& ops) {
    attached_ = std::make_unique<Attached>(Attached{commands, ops});
}

void Bridge::post_page_event(std::string name, std::string payload_json) {
    // Nobody listens while the window's page is away (released, or not yet loaded): the event
    // is dropped, since a page that loads reads the state anew. Nothing is kept for it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&Bridge::pageEvent))) return;
    QMetaObject::invokeMethod(
        this,
        [this, name = std::move(name), payload = std::move(payload_json)] {
            emit pageEvent(qtext(name), qtext(payload));
        },
        Qt::QueuedConnection);
}

void Bridge::send(int request_id, bool ok, std::string json) {
    QMetaObject::invokeMethod(
        this,
        [this, request_id, ok, json = std::move(json)] { emit reply(request_id, ok, qtext(json)); },
        Qt::QueuedConnection);
}

Reply Bridge::replier(int request_id) {
    return [this, request_id](Result result) {
        // Moving the value or the error out leaves has_value() unchanged, so the order of
        // evaluating these arguments does not matter. An error goes out as a bare JSON string.
        send(request_id, result.has_value(),
             dump_compact(result ? std::move(*result) : Json(std::move(result.error()))));
    };
}

void Bridge::call(int requestId, const QString& name, const QString& argsJson) {
    const Reply answer = replier(requestId);
    if (argsJson.size() > kMaxPageArgsLength) {
        answer(std::unexpected(invalid_args_text(
            utf8(name.left(200)), "too large (" + std::to_string(argsJson.size()) +
                                      " characters, at most " + std::to_string(kMaxPageArgsLength) +
                                      ")")));
        return;
    }
    // Routing answers by itself; only an exception out of it is answered here.
    const Result routed = guarded([&]() -> Result {
        route(requestId, utf8(name), utf8(argsJson), answer);
        return Json(nullptr);
    });
    if (!routed) answer(routed);
}

void Bridge::route(int request_id, const std::string& name, const std::string& args_text,
                   const Reply& answer) {
    // Access is decided by name alone, so a refused call never has its arguments parsed.
    const PageAccess access = page_access(name);
    if (access == PageAccess::Refused) {
        answer(std::unexpected(name.starts_with(kPluginPrefix) ? refused_text(name)
                                                               : command_not_found_text(name)));
        return;
    }
    auto args = parse_json_strict(args_text.empty() ? std::string_view("{}") : args_text);
    if (!args) {
        answer(std::unexpected(invalid_args_text(name, args.error())));
        return;
    }
    if (access == PageAccess::AppCommand) {
        // A failed command is sent as an object with message and reason, unlike the bare string
        // from replier(). The request id is captured by value, so the answer may come after
        // route() has returned.
        const auto answer_command = [this, request_id](CommandResult result) {
            send(request_id, result.has_value(),
                 dump_compact(result ? std::move(*result)
                                     : Json{{"message", std::move(result.error().message)},
                                            {"reason", reason_word(result.error().reason)}}));
        };
        if (attached_) {
            attached_->commands.handle(name, *args, answer_command);
        } else if (auto malformed = parse_command_args(name, *args); !malformed) {
            // Still the program's fault, whatever the moment.
            answer_command(std::unexpected(std::move(malformed.error())));
        } else {
            answer(std::unexpected(std::string(kStillStartingMessage)));
        }
        return;
    }
    // Only plugin operations get null turned into an empty object; a command receives its
    // arguments as parsed.
    if (args->is_null()) *args = Json::object();
    if (!args->is_object()) {
        answer(std::unexpected(invalid_args_text(name, "expected an object")));
        return;
    }
    if (run_event_op(name, *args, answer)) return;
    // A false from run() must mean that it gave no answer, or the request would be answered twice.
    if (!attached_ || !attached_->ops.run(name, *args, answer))
        answer(std::unexpected(unsupported_text(name)));
}

// The events group belongs to the bridge itself: listeners live in the page's script, and an
// event the page emits goes out to every page like one from a check.
bool Bridge::run_event_op(const std::string& name, const Json& args, const Reply& answer) {
    // True means the call has been answered, even with an error; false leaves it to the native
    // operations.
    if (name == "plugin:events|listen" || name == "plugin:events|unlisten") {
        answer(Json(nullptr));
        return true;
    }
    if (name != "plugin:events|emit" && name != "plugin:events|emit_to") return false;
    auto event = required_string(args, "event");
    auto target = name == "plugin:events|emit_to" ? required_string(args, "target")
                                                  : std::expected<std::string, std::string>("main");
    if (!event || !target) {
        answer(std::unexpected(invalid_args_text(name, !event ? event.error() : target.error())));
        return true;
    }
    const auto payload = args.find("payload");
    // "main" is the only window; an event for another target has nobody to reach.
    if (*target == "main")
        post_page_event(std::move(*event),
                        dump_compact(payload == args.end() ? Json(nullptr) : *payload));
    answer(Json(nullptr));
    return true;
}

}  // namespace talmira::app
