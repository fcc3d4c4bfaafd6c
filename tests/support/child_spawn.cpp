/*
 * Launches a helper process with posix_spawnp, waits for the first thing it prints, and ends it.
 * The pid that spawn_child returns is also the id of the child's process group, which is why
 * end_child can signal the negated pid. Descriptors passed in stay open here and remain the
 * caller's to close.
 */
#include "child_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace talmira::testing {
namespace {

std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("PYTHON")) out.emplace_back(entry);
    }
    return out;
}

// The result points into the strings' own buffers, so the vector must outlive it unchanged; the
// final null marks the end of argv or envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t spawn_child(std::vector<std::string> args, int in_fd, int out_fd,
                  const std::filesystem::path& log, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Actions run in the order added: descriptor 2 must be on the log before the fallback below
    // copies it to 1.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored and blocked signals are inherited through exec, so without these resets the child
    // might not react to end_child's SIGTERM.
    for (const int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto environment = child_environment();
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes,
                                    pointers(args).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (failed != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(failed);
        return -1;
    }
    return pid;
}

void end_child(pid_t pid) {
    // Negated, the -1 of a failed spawn would address process 1, and 0 would signal the caller's
    // own group.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string first_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == line.npos) {
        // The limit covers the whole wait: with 500 ms and a partial line after 300, the next poll
        // gets at most 200.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        line.append(chunk, static_cast<std::size_t>(n));
    }
    return line;
}

}  // namespace talmira::testing
