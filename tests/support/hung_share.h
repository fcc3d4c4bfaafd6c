#pragma once
// A share whose server stops answering, for real: the test's hang_fs (a FUSE file system
// serving a local folder) mounted at a folder, holding every request while the gate file
// exists, as sshfs does when its server hangs. POSIX with FUSE only; `skip_reason` says why
// it could not be mounted (no /dev/fuse, no right to mount).
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace talmira::testing {

class HungShare {
  public:
    // Serves `served` at `mount_point`; `scratch` holds the gate and the "waiting" mark.
    HungShare(const std::string& program, const std::filesystem::path& served,
              std::filesystem::path mount_point, const std::filesystem::path& scratch)
        : mount_point_(std::move(mount_point)),
          gate_(scratch / "hang-gate"),
          waiting_(scratch / "hang-waiting") {
        std::filesystem::create_directories(mount_point_);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            skip_reason_ = std::string("no /dev/fuse here: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> args = {program, served.string(), gate_.string(),
                                         waiting_.string(), mount_point_.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&server_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            server_ = 0;
            skip_reason_ = "cannot start " + program;
            return;
        }
        struct stat parent {};
        if (::stat(mount_point_.parent_path().c_str(), &parent) != 0) {
            skip_reason_ = "no folder above the mount point";
            return;
        }
        // Mounted once the mount point is on another device than the folder above it.
        for (int i = 0; i < 1000; ++i) {
            struct stat st {};
            if (::stat(mount_point_.c_str(), &st) == 0 && st.st_dev != parent.st_dev) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        skip_reason_ = "the FUSE file system could not be mounted here";
    }
    // The server answers again and goes; whatever the kernel held returns.
    ~HungShare() {
        answer_again();
        // The server unmounts as it ends; a mount it left behind goes lazily.
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
        struct stat st {
        }, parent{};
        if (mounted_ && ::stat(mount_point_.c_str(), &st) == 0 &&
            ::stat(mount_point_.parent_path().c_str(), &parent) == 0 && st.st_dev != parent.st_dev)
            ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    HungShare(const HungShare&) = delete;
    HungShare& operator=(const HungShare&) = delete;

    const std::optional<std::string>& skip_reason() const { return skip_reason_; }

    // From now on every request waits.
    void hang() { std::ofstream(gate_) << "hang"; }
    bool hanging() const { return std::filesystem::exists(gate_); }
    // Every request is answered again, the held ones first; none is held from here on.
    void answer_again() {
        std::error_code ignored;
        std::filesystem::remove(gate_, ignored);
        std::filesystem::remove(waiting_, ignored);
    }
    // Whether a request is being held (within `limit`, a guard against a test that would hang).
    bool holds_a_call(std::chrono::seconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(waiting_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    std::filesystem::path mount_point_;
    std::filesystem::path gate_;
    std::filesystem::path waiting_;
    pid_t server_ = 0;
    bool mounted_ = false;
    std::optional<std::string> skip_reason_;
};

}  // namespace talmira::testing
