#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"

namespace talmira::cli {
namespace {

std::atomic<int> stop_requests{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
    if (stop_requests.fetch_add(1) > 0) ::_exit(kExitInterrupted);
}

std::atomic<pid_t> apart_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// A stop sent to this process goes on to the child that does the work. One the terminal
// sent (Ctrl-C) reached the child already, as it went to the whole process group: sent
// again, it would count as a second request.
extern "C" void pass_stop_on(int signal, siginfo_t* info, void*) {
    if (info && info->si_code == SI_KERNEL) return;
    if (const pid_t child = apart_child.load(); child > 0) ::kill(child, signal);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> read_terminal_line() {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
}

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void catch_stop_requests() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress go on: a read cut short by a signal would look like a
    // file that failed to read.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() {
    return stop_requests.load() > 0;
}

int run_apart(const std::function<int()>& body) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return body();
    std::fflush(stdout);
    std::fflush(stderr);
    // A stop that comes while the two processes are being set up waits until each has its
    // handler: one that reached this process before it passes stops on would end it at once,
    // and leave the child, maybe already held by a hung storage, holding the outputs.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::close(told[0]);
        ::close(told[1]);
        return body();
    }
    if (pid == 0) {
        ::close(told[0]);
        catch_stop_requests();
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
#if defined(__linux__)
        // This process killed (kill -9, a service manager) ends the work with it, as it
        // would have ended in one process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kExitInterrupted);
#endif
        const int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        // A thread held by the kernel keeps this process, and so its descriptors, alive:
        // the outputs end here, for whoever reads them. Before the code goes: the parent
        // ends once it has the code, and this process is killed with it.
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const auto byte = static_cast<unsigned char>(code);
        while (::write(told[1], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(code);
    }
    ::close(told[1]);
    apart_child.store(pid);
    struct sigaction action {};
    action.sa_sigaction = pass_stop_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);

    unsigned char byte = 0;
    ssize_t n;
    while ((n = ::read(told[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(told[0]);
    int status = 0;
    if (n == 1) {
        // Reaped if it has ended; otherwise the system reaps it once its call returns.
        (void)::waitpid(pid, &status, WNOHANG);
        return byte;
    }
    // The child ended without a word (killed, or crashed): how it ended is the answer.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitCouldNotRun;
}

}  // namespace talmira::cli
