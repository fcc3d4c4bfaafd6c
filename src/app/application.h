#pragma once
// The process from entry to exit: single instance first, then the window loading the page,
// then the start-up hook (database, tray, scheduler) and the event loop. Only "Выход" ends
// it, with code 0; a failed start-up prints its message on stderr and ends with code 1.
namespace talmira::app {

int run(int argc, char** argv);

}  // namespace talmira::app
