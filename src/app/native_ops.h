#pragma once
// The native operations the shell implements for the page ("plugin:<group>|<op>"), on the
// GUI thread. The permission check happens before: only listed operations get here.
#include <functional>
#include <map>
#include <string>

#include "app/reply.h"

class QWidget;

namespace talmira::app {

class Notifier;
class UpdateService;

class NativeOps {
  public:
    // `window` is the main window: the parent of dialogs and the target of show and hide.
    // `updates` runs the updater operations.
    NativeOps(QWidget& window, Notifier& notifier, UpdateService& updates);

    // Runs the operation; false when the shell does not implement it. The answer may come
    // later (a dialog answers when the user has answered).
    bool run(const std::string& name, const Json& args, const Reply& answer);

  private:
    using Handler = std::function<void(const Json& args, const Reply& answer)>;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace talmira::app
