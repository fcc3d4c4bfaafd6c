#pragma once
// The native operations the app implements for the page ("plugin:<group>|<op>"), on the
// GUI thread. The permission check happens before: only listed operations get here. The
// window's own (showing and hiding it, its dialogs) are the window process's
// (window_bridge.h) and never get here.
#include <functional>
#include <map>
#include <string>

#include "app/reply.h"

namespace talmira::app {

class Notifier;
class UpdateService;

class NativeOps {
  public:
    // `updates` runs the updater operations.
    NativeOps(Notifier& notifier, UpdateService& updates);

    // Runs the operation; false when the app does not implement it. The answer may come
    // later (an update check answers when the server has).
    bool run(const std::string& name, const Json& args, const Reply& answer);

  private:
    using Handler = std::function<void(const Json& args, const Reply& answer)>;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace talmira::app
