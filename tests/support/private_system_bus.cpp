/*
 * Runs a throwaway dbus-daemon in a temporary folder, starts mock services on it as child
 * processes, and queries or changes them over sd-bus. The constructor has to succeed first: it
 * sets the address that the queries connect to and the environment variable that leads children to
 * the bus. Each start then polls the bus until the service's name has an owner, and stopping
 * UPower polls until that name is gone. Failures to start leave their text in one shared error
 * string, often with the child's log. The destructor ends the children, restores the variable and
 * removes the folder.
 */
#include "private_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child_spawn.h"

namespace talmira::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr const char* kAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

struct BusDeleter {
    // Flushes queued messages and closes the connection before dropping the reference, so every
    // early return of a caller leaves the bus properly.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// A connection of the test's own, apart from the program's: a fresh one for each question,
// so that any thread of a test may ask.
Bus connect(const std::string& address) {
    sd_bus* raw = nullptr;
    // On failure nothing has been allocated; from the next line on the unique_ptr owns the
    // connection, so a failed setup step releases it too.
    if (sd_bus_new(&raw) < 0) return nullptr;
    Bus bus(raw);
    if (sd_bus_set_address(bus.get(), address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus.get(), 1) < 0 || sd_bus_start(bus.get()) < 0)
        return nullptr;
    return bus;
}

// False means either that nobody owns the name or that the bus could not be asked; the polling
// loops treat both alike.
bool has_owner(const std::string& address, std::string_view name) {
    const Bus bus = connect(address);
    if (!bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A string_view need not end in a NUL, which the C call relies on.
    const std::string wanted(name);
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                     wanted.c_str());
    sd_bus_error_free(&error);
    if (r < 0) return false;
    const Message owned(reply);
    // sd-bus writes a "b" as a whole int, so a C++ bool here would be overrun.
    int answer = 0;
    return sd_bus_message_read(owned.get(), "b", &answer) >= 0 && answer != 0;
}

// A file that cannot be opened gives an empty string, so error texts can be built before a log
// exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// waitpid gives 0 while the child runs and its pid once it has ended. That answer also reaps it,
// so the pid must not be used afterwards, and asking again gives false.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
    std::string pattern = (fs::temp_directory_path() / "talmira-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("cannot make a folder: ") + std::strerror(errno);
        return;
    }
    // Set only once mkdtemp has filled in the X's in place, so the destructor never removes a
    // folder that was not made.
    folder_ = pattern;
    const std::string wanted = "unix:path=" + (folder_ / "system_bus_socket").string();
    int out[2];
    // Close-on-exec keeps stray copies out of other children. The parent closes its own write end
    // after the spawn, so that a daemon dying early shows up as end of input.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The session bus's rules let any process own any name, as the stand-ins must.
    const pid_t pid =
        spawn_child({"setpriv", "--pdeathsig", "KILL", "--", "dbus-daemon", "--session", "--nofork",
                     "--address=" + wanted, "--print-address=1"},
                    -1, out[1], folder_ / "dbus-daemon.log", error_);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    // It prints its address once it listens.
    const std::string line = first_line(out[0], kStartLimit);
    ::close(out[0]);
    // Without a newline the address is not known to be whole, so the start counts as failed;
    // daemon_ stays -1 and the environment is left untouched.
    if (line.find('\n') == line.npos) {
        error_ = "dbus-daemon did not start: " + read_file(folder_ / "dbus-daemon.log");
        end_child(pid);
        return;
    }
    daemon_ = pid;
    address_ = line.substr(0, line.find('\n'));
    // An optional keeps a variable that was unset apart from one set to an empty value, so the
    // destructor can restore either state.
    if (const char* before = std::getenv(kAddressVariable)) previous_address_ = before;
    ::setenv(kAddressVariable, address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    end_child(upower_);
    end_child(logind_);
    end_child(daemon_);
    if (daemon_ > 0) {
        if (previous_address_)
            ::setenv(kAddressVariable, previous_address_->c_str(), 1);
        else
            ::unsetenv(kAddressVariable);
    }
    if (!folder_.empty()) {
        // The error_code overload reports failure without throwing, which would end the program
        // from a destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool PrivateSystemBus::start_mock(std::string_view name, std::string_view bus_name,
                                  std::string parameters, pid_t& pid) {
    if (!ok()) return false;
    const fs::path log = folder_ / (std::string(name) + ".log");
    pid = spawn_child({"setpriv", "--pdeathsig", "KILL", "--", kDebianPython, "-m", "dbusmock",
                       "--system", "--template", std::string(name), "-p", std::move(parameters)},
                      -1, -1, log, error_);
    if (pid < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Being spawned is not enough: the service is usable only once it owns its name. This asks
    // every 20 ms, and gives up early if the child exits, rather than waiting out the 30 seconds.
    while (!has_owner(address_, bus_name)) {
        if (exited(pid) || std::chrono::steady_clock::now() >= deadline) {
            error_ = std::string(name) + " stand-in did not come: " + read_file(log);
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool PrivateSystemBus::start_upower(bool on_battery) {
    // The template's parameters are JSON: true gives {"OnBattery": true}.
    return start_mock("upower", "org.freedesktop.UPower",
                      std::string("{\"OnBattery\": ") + (on_battery ? "true" : "false") + "}",
                      upower_);
}

bool PrivateSystemBus::start_logind() {
    return start_mock("logind", "org.freedesktop.login1", "{}", logind_);
}

void PrivateSystemBus::stop_upower() {
    end_child(upower_);
    upower_ = -1;
    // Gone from the bus once the bus has seen its connection close.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (has_owner(address_, "org.freedesktop.UPower") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool PrivateSystemBus::set_on_battery(bool on_battery) {
    const Bus bus = connect(address_);
    if (!bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The variadic arguments follow "sa{sv}": the interface name, then 1 as the number of
    // dictionary entries, then the key, the variant's type "b" and its value as an int.
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.UPower", "/org/freedesktop/UPower",
                                     "org.freedesktop.DBus.Mock", "UpdateProperties", &error,
                                     nullptr, "sa{sv}", "org.freedesktop.UPower", 1, "OnBattery",
                                     "b", on_battery ? 1 : 0);
    if (r < 0) error_ = std::string("UpdateProperties: ") + (error.message ? error.message : "");
    sd_bus_error_free(&error);
    return r >= 0;
}

std::optional<std::vector<Inhibitor>> PrivateSystemBus::inhibitors() {
    const Bus bus = connect(address_);
    if (!bus) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &raw, "");
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    const Message reply(raw);
    // The strings read below point into the reply, so they are copied into each Inhibitor before
    // the reply is released.
    std::vector<Inhibitor> out;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(ssssuu)") < 0) return std::nullopt;
    for (;;) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        std::uint32_t uid = 0, pid = 0;
        const int got =
            sd_bus_message_read(reply.get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        if (got < 0) return std::nullopt;
        // Zero marks the end of the array; an empty list is thus a valid answer, unlike nullopt.
        if (got == 0) break;
        out.push_back({what, who, why, mode});
    }
    return out;
}

bool PrivateSystemBus::wait_for_inhibitors(
    const std::function<bool(const std::vector<Inhibitor>&)>& wanted,
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A failed query counts as not yet and is tried again. The check comes before the
        // deadline, so even a zero limit asks once.
        if (auto now = inhibitors(); now && wanted(*now)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The name is the template's, "upower" or "logind", as start_mock names the log after it.
std::string PrivateSystemBus::log_of(std::string_view service) const {
    return read_file(folder_ / (std::string(service) + ".log"));
}

}  // namespace talmira::testing
