#pragma once
// A start-up that fails ends the process with a report: one line on standard error always,
// and, when there is a display, a message box, since a program started from the menu has no
// console anyone sees. GUI thread, before the event loop runs.
#include <string>
#include <string_view>

namespace talmira::app {

// The box's text: the fixed part of `error` ("failed to init schema: …") in Russian, the
// engine's cause after it as it came.
std::string startup_failure_text(std::string_view error);

// Writes `error` to standard error and shows the box when a display is there; returns when
// the user has closed the box.
void report_startup_failure(const std::string& error);

}  // namespace talmira::app
