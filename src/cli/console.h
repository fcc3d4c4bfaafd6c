#pragma once
// What the command-line program needs from the system it runs on: its arguments as UTF-8,
// a console that shows UTF-8, whether standard error is a terminal, and the user's requests
// to stop (Ctrl-C, SIGINT and SIGTERM; console control events on Windows).
#include <string>
#include <vector>

namespace talmira::cli {

// The arguments without the program's name, as UTF-8 (Windows: from the wide command line,
// whatever the console's code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Windows: the console shows what the program writes as UTF-8. Elsewhere nothing to do.
void prepare_console();

// True when standard error is a terminal (a console on Windows).
bool stderr_is_terminal();

// The terminal's width in characters; 80 when it cannot be told.
int terminal_columns();

// From here on a request to stop is noted, not obeyed at once: the program stops its check
// and exits with 130. A second request ends the program at once (with 130): a check that can
// no longer be stopped is recording, and SQLite keeps its transaction whole either way.
void catch_stop_requests();

// True once the user asked to stop.
bool stop_requested();

}  // namespace talmira::cli
