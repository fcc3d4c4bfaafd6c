/*
 * Moves a check's notification and event from its own thread towards the GUI thread.
 */
#include "app/page_announcer.h"

#include "app/bridge.h"
#include "app/notifier.h"
#include "app/qt_text.h"

namespace talmira::app {

void PageAnnouncer::show_notification(const std::string& title, const std::string& body) {
    // The text is converted and copied into the queued call, but `this` is held as a bare pointer,
    // so the announcer must outlive calls still queued.
    QMetaObject::invokeMethod(
        &bridge_, [this, t = qtext(title), b = qtext(body)] { notifier_.notify(t, b); },
        Qt::QueuedConnection);
}

void PageAnnouncer::emit_event(std::string_view name, const std::string& payload_json) {
    bridge_.post_page_event(std::string(name), payload_json);
}

}  // namespace talmira::app
