#pragma once
// What the command-line program needs from the system it runs on: its arguments as UTF-8,
// a console that shows UTF-8, whether standard error is a terminal, and the user's requests
// to stop (Ctrl-C, SIGINT and SIGTERM; console control events on Windows).
#include <functional>
#include <optional>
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

// True when standard input is a terminal: a person is there to answer a question.
bool stdin_is_terminal();

// One line the person types at the terminal, as UTF-8 without its line end; none at the end
// of the input.
std::optional<std::string> read_terminal_line();

// The terminal's width in characters; 80 when it cannot be told.
int terminal_columns();

// From here on a request to stop is noted, not obeyed at once: the program stops its check
// and exits with 130. A second request ends the program at once (with 130): a check that can
// no longer be stopped is recording, and SQLite keeps its transaction whole either way.
void catch_stop_requests();

// True once the user asked to stop.
bool stop_requested();

// Runs `body`, the part of the program that reads backups, so that the program ends with
// body's code even while the kernel holds one of its reads of a storage that stopped
// answering (such a read cannot be cut short, and a process holding it cannot end). POSIX:
// `body` runs in a child process that tells its code through a pipe and lets go of the
// outputs; this process answers that code at once and passes the user's stop requests on.
// Nothing may be opened before (a database connection does not cross a fork). Windows:
// `body` runs here.
int run_apart(const std::function<int()>& body);

}  // namespace talmira::cli
