#pragma once
// How a finished check reaches the user: its notification through the desktop notifier and
// its event to the page. Called on a check's thread; both are handed to the GUI thread in
// that order, so the notification always comes before the event.
#include "core/announce.h"

namespace talmira::app {

class Bridge;
class Notifier;

class PageAnnouncer final : public CheckAnnouncer {
  public:
    PageAnnouncer(Notifier& notifier, Bridge& bridge) : notifier_(notifier), bridge_(bridge) {}

    void show_notification(const std::string& title, const std::string& body) override;
    void emit_event(std::string_view name, const std::string& payload_json) override;

  private:
    Notifier& notifier_;
    Bridge& bridge_;
};

}  // namespace talmira::app
