#pragma once
// talmira-cli as a separate process: its arguments as UTF-8, its standard output and error
// read whole while it runs (so a chatty child never blocks on a full pipe), its exit status,
// and the user's requests to stop it. On POSIX its standard error can be a pseudo-terminal,
// which is what a user's terminal is to it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace talmira::testing {

// The program under test: the one built beside these tests, or the one TALMIRA_CLI names
// (to run them against an installed program).
std::filesystem::path cli_program();

// True when running under Wine, which does not do everything Windows does.
bool under_wine();

struct Launch {
    // Variables to set (a value) or to remove (none) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
    // POSIX: standard error is a pseudo-terminal of this many columns instead of a pipe.
    bool stderr_terminal = false;
    // POSIX, with stderr_terminal: standard input is that terminal too, where `type` writes
    // what the user types, instead of an empty input.
    bool stdin_terminal = false;
    int columns = 200;
};

// How a user asks a running program to stop.
enum class StopRequest {
    interrupt,  // Ctrl-C: SIGINT; on Windows CTRL_BREAK_EVENT to its process group
    terminate,  // POSIX: SIGTERM (a service manager stopping it)
};

// The exit status of a process that ended by a signal: never one a program can exit with.
inline constexpr int kKilledBySignal = 1000;

struct CliResult {
    int code = -1;  // exit status; kKilledBySignal + signal when a signal ended it
    std::string out = {};
    std::string err = {};
};

class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, const Launch& how = {});
    // A process still running is killed.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Whether the process could be started at all (the failure is in `start_error`).
    bool started() const { return started_; }
    const std::string& start_error() const { return start_error_; }

    // Waits until `text` has come on standard error; false when the process closed its
    // outputs without saying it, or did not say it within `limit` (a bound that turns a
    // program that never says it into a failure instead of a hang).
    bool wait_for_err(std::string_view text,
                      std::chrono::milliseconds limit = std::chrono::minutes(2));

    // Asks the process to stop as a user would; false when the request could not be sent.
    bool request_stop(StopRequest how);

    // Types `text` at the process's terminal (Launch::stdin_terminal); false when it has none.
    bool type(std::string_view text);

    // Ends the process at once, without a chance to clean up.
    void kill();

    // Reads the outputs to their end and waits for the exit.
    CliResult finish();

    std::string err() const;
    // Waits at most `limit` for the process to close its outputs; whether it did. Only for
    // telling a platform that cannot deliver a request from one that did.
    bool wait_for_end(std::chrono::milliseconds limit);

    // False once the process has closed its standard output and error (it has ended).
    bool outputs_open() const;

  private:
    struct Native;
    void append(bool to_err, const char* data, std::size_t n);
    void closed(bool err);

    std::unique_ptr<Native> native_;
    bool started_ = false;
    std::string start_error_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    int open_streams_ = 0;
    std::vector<std::thread> readers_;
    std::optional<int> code_;
};

// Runs the program to its end.
CliResult run_cli(const std::vector<std::string>& args, const Launch& how = {});

}  // namespace talmira::testing
