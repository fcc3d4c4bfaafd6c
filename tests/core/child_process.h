#pragma once
// Runs test code in a forked child process: for what must not touch the test process itself
// (a lowered descriptor limit, dropped root rights) or must be seen from another process
// (POSIX locks never conflict with their own process's).
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace talmira::testing {

// Runs `body` in a child and returns the text it returned, or a text starting with "child
// failed" when the child could not run or ended abnormally.
inline std::string in_child_process(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed: pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "child failed: fork";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no gtest teardown, no atexit handlers in the child
    }
    ::close(fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

// In a child process: gives up root for the `nobody` user, so permission bits apply (tests
// run as root in CI). Does nothing when not root. False when the switch failed.
inline bool drop_root() {
    if (::geteuid() != 0) return true;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return false;
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
           ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
}

}  // namespace talmira::testing
