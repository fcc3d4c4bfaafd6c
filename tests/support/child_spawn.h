#pragma once
// The test servers' child processes on Linux (aiosmtpd, dbus-daemon, dbusmock): each started
// in a process group of its own with the signals as a fresh process has them, under an
// environment without what would point Debian's Python at another one's modules, and ended
// with its whole group.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace talmira::testing {

// Debian's: the Python modules the servers use are installed for it alone, whatever python3
// is first on PATH.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

// Starts `args` with standard input from `in_fd` (or /dev/null when -1), standard output to
// `out_fd` (or the log) and standard error to `log`. The pid, or -1 with `error` set.
pid_t spawn_child(std::vector<std::string> args, int in_fd, int out_fd,
                  const std::filesystem::path& log, std::string& error);

// What a child writes to `fd` up to its first line end, or all it wrote within `limit` when
// no line end comes (it failed, or it is slow): a server saying where it listens.
std::string first_line(int fd, std::chrono::milliseconds limit);

// SIGTERM to the child's group, SIGKILL after 5 seconds, and the child reaped.
void end_child(pid_t pid);

}  // namespace talmira::testing
