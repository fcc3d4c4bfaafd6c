/*
 * Fills a table from operation name to handler once, in the constructor; run() then looks a name
 * up and passes the caller's arguments and reply to its handler. Simple handlers answer before
 * run() returns, while reveal and the two updater operations hand the reply on to code that may
 * answer later. Arguments that don't parse become an error answer naming the operation. The
 * notifier and the update service are captured by reference, so both must outlive this object.
 */
#include "app/native_ops.h"

#include "app/app_config.h"
#include "app/args.h"
#include "app/autostart.h"
#include "app/notifier.h"
#include "app/opener.h"
#include "app/qt_text.h"
#include "app/update_service.h"
#include "core/commands.h"

namespace talmira::app {
namespace {

// Success carries no value, so the page gets JSON null for it; an error text passes through
// unchanged.
Result from(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
}

}  // namespace

NativeOps::NativeOps(Notifier& notifier, UpdateService& updates) {
    auto constant = [](std::string_view value) {
        // The handler keeps its own copy of the text, so it doesn't depend on the viewed
        // characters outliving this call.
        return [v = std::string(value)](const Json&, const Reply& answer) { answer(Json(v)); };
    };
    handlers_["plugin:app|name"] = constant(kProductName);
    handlers_["plugin:app|version"] = constant(kVersion);
    handlers_["plugin:app|identifier"] = constant(kIdentifier);

    handlers_["plugin:opener|open_url"] = [](const Json& args, const Reply& answer) {
        auto url = required_string(args, "url");
        answer(url ? open_url(*url)
                   : std::unexpected(invalid_args_text("plugin:opener|open_url", url.error())));
    };
    handlers_["plugin:opener|reveal"] = [](const Json& args, const Reply& answer) {
        auto path = required_string(args, "path");
        if (!path)
            return answer(std::unexpected(invalid_args_text("plugin:opener|reveal", path.error())));
        // From here reveal() has the duty to answer, which is why the branch above returns right
        // after its own answer.
        reveal(*path, answer);
    };

    // The page's window.Notification: always granted, shown through the same notifier as
    // the checks' own notifications.
    handlers_["plugin:notification|is_permission_granted"] = [](const Json&, const Reply& answer) {
        answer(Json(true));
    };
    handlers_["plugin:notification|request_permission"] = constant("granted");
    handlers_["plugin:notification|notify"] = [&notifier](const Json& args, const Reply& answer) {
        auto title = required_string(args, "title");
        auto body = optional_string(args, "body");
        // A missing body is fine, but one that fails to parse is an error. When both arguments are
        // bad, the title's error is the one reported.
        if (!title || !body)
            return answer(std::unexpected(invalid_args_text(
                "plugin:notification|notify", !title ? title.error() : body.error())));
        // The body has two layers: the outer one, checked above, is the parse result, the inner
        // one is empty when the page gave no body.
        notifier.notify(qtext(*title), *body ? qtext(**body) : QString());
        answer(Json(nullptr));
    };

    // The page uses check and download-and-install; download and install alone stay
    // unsupported.
    handlers_["plugin:updater|check"] = [&updates](const Json&, const Reply& answer) {
        updates.check(answer);
    };
    handlers_["plugin:updater|download_and_install"] = [&updates](const Json& args,
                                                                  const Reply& answer) {
        updates.download_and_install(args, answer);
    };

    handlers_["plugin:autostart|enable"] = [](const Json&, const Reply& answer) {
        answer(from(autostart::enable()));
    };
    handlers_["plugin:autostart|disable"] = [](const Json&, const Reply& answer) {
        answer(from(autostart::disable()));
    };
    handlers_["plugin:autostart|is_enabled"] = [](const Json&, const Reply& answer) {
        auto on = autostart::is_enabled();
        // Autostart being off is a successful answer of false; the error branch is for a state
        // that could not be determined.
        answer(on ? Result(Json(*on)) : std::unexpected(on.error()));
    };
}

// On false the reply has not been called, so the caller still has to answer. The name must match
// exactly: "plugin:updater|download" has no entry and gives false.
bool NativeOps::run(const std::string& name, const Json& args, const Reply& answer) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    it->second(args, answer);
    return true;
}

}  // namespace talmira::app
