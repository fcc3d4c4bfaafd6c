#include "platform/launch_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/errno_text.h"

extern char** environ;

namespace talmira::platform {
namespace {

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        error_ = posix_spawnattr_init(&attributes_);
        if (error_ != 0) return;
        attributes_ready_ = true;
        error_ = posix_spawn_file_actions_init(&actions_);
        if (error_ != 0) return;
        actions_ready_ = true;

        // The child starts clean: nothing blocked and no disposition inherited (Qt's network
        // code ignores SIGPIPE, and an ignored signal would survive the exec). A session of
        // its own keeps it out of the application's terminal and process group, so a hang-up
        // or Ctrl+C meant for the application does not end the installer; and it reads
        // nothing that was meant for the application.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
        flags |= POSIX_SPAWN_SETSID;
#endif
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
        if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
        if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, flags);
        if (error_ == 0)
            error_ =
                posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ~SpawnSetup() {
        if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int error() const {
        return error_;
    }
    const posix_spawnattr_t* attributes() const {
        return &attributes_;
    }
    const posix_spawn_file_actions_t* actions() const {
        return &actions_;
    }

  private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributes_ready_ = false;
    bool actions_ready_ = false;
    int error_ = 0;
};

// Waited for on a thread of its own, so that the child does not linger as a zombie while the
// application still runs (its exit may take a while, a test goes on); should the
// application end first, init inherits and reaps it.
void reap_when_done(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the zombie lasts only until the application ends.
    }
}

}  // namespace

std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                  const std::string& /*parameters*/,
                                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> text{program.string()};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const SpawnSetup setup;
    if (setup.error() != 0) return std::unexpected(errno_text(setup.error()));
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
    if (failed != 0)
        return std::unexpected("could not start " + program.string() + ": " + errno_text(failed));
    reap_when_done(pid);
    return {};
}

}  // namespace talmira::platform
