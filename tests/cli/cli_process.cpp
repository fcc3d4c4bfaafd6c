/*
 * Runs the command-line program as a child process and collects its output, with one
 * implementation for Windows, one for POSIX and shared waiting code at the end. The constructor
 * connects the child's streams, starts it and leaves reading to background threads, which append
 * to out_ and err_ under mutex_ and count open_streams_ down as streams end. The waiting methods
 * sleep on changed_ and judge by that state alone, so to them a process has ended when both
 * streams have closed. finish() joins the readers first and then collects the exit code. A failed
 * start leaves its reason in start_error_.
 */
#include "cli_process.h"

#include <cstdlib>

#include "base/utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;
#endif

namespace talmira::testing {

#if defined(_WIN32)

namespace {

std::wstring wide(std::string_view utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted, so n is
    // exactly the size of the text.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quotes around it when
// it has blanks or quotes, backslashes doubled only where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs its quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Each turn takes a run of backslashes and the character after it; the loop ends only through
    // the break, at the end of the argument.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // The extra backslash escapes the quote itself: one backslash and a quote become three
        // backslashes and a quote.
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// Windows ignores case in variable names, so a change to "Path" must replace an inherited "PATH".
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The child's environment block: this process's, with the launch's changes.
std::wstring environment_block(const Launch& how) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // The block is a row of null-terminated strings, and an empty one ends it.
        for (const wchar_t* at = block; *at; at += ::wcslen(at) + 1) entries.emplace_back(at);
        ::FreeEnvironmentStringsW(block);
    }
    // The inherited entry goes first in either case, so a new value never stands beside an old
    // one; a change without a value just removes the variable.
    for (const auto& [name, value] : how.env) {
        const std::wstring wide_name = wide(name);
        std::erase_if(entries, [&](const std::wstring& entry) {
            // Entries such as "=C:=C:\dir" keep the drive's folder; their name starts after
            // the first character.
            const auto eq = entry.find(L'=', 1);
            return eq != std::wstring::npos &&
                   same_name(std::wstring_view(entry).substr(0, eq), wide_name);
        });
        if (value) entries.push_back(wide_name + L"=" + wide(*value));
    }
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry;
        out.push_back(L'\0');
    }
    // The empty string that ends the block.
    out.push_back(L'\0');
    return out;
}

// A path CMake spelled the Unix way (the build runs on Linux, the tests under Wine) as the
// Windows path of the same file.
std::filesystem::path windows_path(std::string_view given) {
    if (!given.starts_with("/")) return path_from_utf8(given);
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    // Only Wine's kernel32 exports this function. Its result is allocated on the process heap,
    // which is why HeapFree releases it.
    if (auto to_dos = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")))) {
        if (WCHAR* dos = to_dos(std::string(given).c_str())) {
            std::filesystem::path out(dos);
            ::HeapFree(::GetProcessHeap(), 0, dos);
            return out;
        }
    }
    // Without that function, Wine's usual drive for the Unix root is assumed: /a/b becomes Z:\a\b.
    std::wstring out = L"Z:" + wide(given);
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

}  // namespace

// Owns the process handle. While it is open the exit code stays readable, even after the process
// has ended.
struct CliProcess::Native {
    HANDLE process = nullptr;
    DWORD pid = 0;
    ~Native() {
        if (process) ::CloseHandle(process);
    }
};

std::filesystem::path cli_program() {
    // The variable wins over the path fixed at build time and is used as it stands; an empty one
    // counts as unset.
    if (const wchar_t* named = ::_wgetenv(L"TALMIRA_CLI"); named && *named)
        return std::filesystem::path(named);
    return windows_path(TALMIRA_CLI_PROGRAM);
}

bool under_wine() {
    // Wine's ntdll exports this name and that of Windows does not.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

CliProcess::CliProcess(const std::vector<std::string>& args, const Launch& how)
    : native_(std::make_unique<Native>()) {
    // The pipes are created with both ends inheritable; the read ends are taken out of inheritance
    // below, as the child needs only the write ends.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherited, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherited, 0)) {
        start_error_ = "CreatePipe failed";
        return;
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    // Standard input is the null device, so a child that reads it gets the end at once instead of
    // waiting.
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);

    const auto program = cli_program();
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    for (const auto& arg : args) command_line += L" " + quoted(wide(arg));
    std::wstring env = environment_block(how);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    // A process group of its own: CTRL_BREAK_EVENT can be sent to it alone.
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR when many processes come and
    // go; it says nothing about the program, so the start is tried again a moment later.
    BOOL created = FALSE;
    DWORD error = 0;
    // Up to five attempts, 200 ms apart. Other errors end the loop at once and are reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
        created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                                   env.data(), nullptr, &startup, &info);
        // Read straight after the call, before another system call can overwrite it.
        error = ::GetLastError();
        if (created || error != ERROR_INTERNAL_ERROR) break;
        ::Sleep(200);
    }
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    // This process has now let go of the child's ends. Had it kept the write ends, ReadFile would
    // never report the end of the output.
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!created) {
        start_error_ = "CreateProcessW failed with error " + std::to_string(error) + " for " +
                       path_to_utf8(program);
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        return;
    }
    ::CloseHandle(info.hThread);
    native_->process = info.hProcess;
    native_->pid = info.dwProcessId;
    started_ = true;
    // Set before the readers start, since they count it down.
    open_streams_ = 2;
    // One thread per pipe, because ReadFile blocks on a single one. Reading them in turn could
    // leave the child stuck on the other pipe once it is full.
    for (const auto& [handle, is_err] : {std::pair{out_read, false}, std::pair{err_read, true}}) {
        readers_.emplace_back([this, h = handle, e = is_err] {
            char chunk[65536];
            DWORD got = 0;
            while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
                append(e, chunk, got);
            ::CloseHandle(h);
            closed(e);
        });
    }
}

bool CliProcess::request_stop(StopRequest how) {
    // Only an interrupt has a counterpart here; a request of another kind is reported as not sent.
    if (!started_ || how != StopRequest::interrupt) return false;
    // The child leads its own group, so its process id names the group. CTRL_C would not do, as a
    // new process group starts with it disabled.
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, native_->pid) != 0;
}

// The child has no terminal in this implementation, so there is nothing to type into.
bool CliProcess::type(std::string_view) {
    return false;
}

void CliProcess::kill() {
    // The exit code is chosen to match what finish() reports on POSIX for SIGKILL, signal 9.
    if (started_) ::TerminateProcess(native_->process, kKilledBySignal + 9);
}

// Joining comes first because the readers run until the output ends, so no text is missing from
// the result. A second call finds code_ set and returns the same result.
CliResult CliProcess::finish() {
    for (auto& reader : readers_)
        if (reader.joinable()) reader.join();
    if (started_ && !code_) {
        ::WaitForSingleObject(native_->process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(native_->process, &code);
        code_ = static_cast<int>(code);
    }
    // The C runtime writes a text stream's "\n" as "\r\n" on Windows; the tests read lines.
    const auto lines = [](std::string text) {
        // Only the '\r' of a pair is erased: "a\r\nb" becomes "a\nb", and a lone '\r' stays.
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    };
    std::lock_guard lock(mutex_);
    return CliResult{code_.value_or(-1), lines(out_), lines(err_)};
}

#else

namespace {

std::vector<std::string> environment(const Launch& how) {
    std::vector<std::string> entries;
    for (char** at = environ; *at; ++at) entries.emplace_back(*at);
    for (const auto& [name, value] : how.env) {
        // The "=" is part of the comparison, so that changing "PATH" does not also remove
        // "PATH_INFO".
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// For descriptors from openpty and dup, which arrive without the flag. Flags already set are kept.
void close_on_exec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

struct CliProcess::Native {
    pid_t pid = -1;
    // The user's side of the terminal the process reads, when it has one.
    int keyboard = -1;
    // The keyboard is a duplicate with its own lifetime; the reader thread closes the descriptor
    // it was copied from.
    ~Native() {
        if (keyboard >= 0) ::close(keyboard);
    }
};

std::filesystem::path cli_program() {
    if (const char* named = std::getenv("TALMIRA_CLI"); named && *named) return named;
    return TALMIRA_CLI_PROGRAM;
}

bool under_wine() {
    return false;
}

CliProcess::CliProcess(const std::vector<std::string>& args, const Launch& how)
    : native_(std::make_unique<Native>()) {
    // Every descriptor of this process is closed on exec: a child that kept the write end of
    // another child's pipe would hold that pipe open, and one that kept a locked file would
    // hold the lock.
    int out_pipe[2];
    // pipe2 sets the flag as the pipe is made, leaving no moment in which another thread's child
    // could inherit it.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        start_error_ = "pipe failed";
        return;
    }
    int err_read = -1;
    int err_write = -1;
    // With a terminal, err_read is the user's side and err_write the program's side, so the code
    // below treats them like the two ends of a pipe.
    if (how.stderr_terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(how.columns);
        if (::openpty(&err_read, &err_write, nullptr, nullptr, &size) != 0) {
            start_error_ = "openpty failed";
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return;
        }
        close_on_exec(err_read);
        close_on_exec(err_write);
        // Input from a terminal is possible only together with a terminal on standard error, since
        // both use the same one.
        if (how.stdin_terminal) {
            native_->keyboard = ::dup(err_read);
            close_on_exec(native_->keyboard);
        }
    } else {
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            start_error_ = "pipe failed";
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return;
        }
        err_read = err_pipe[0];
        err_write = err_pipe[1];
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 0, 1 and 2 survive into
    // the program while the originals close.
    if (native_->keyboard >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, err_write, 0);
    else
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_write, 2);
    // The stop signals as a shell leaves them to a program it starts: default, unblocked,
    // whatever the test runner did with them.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, so the defaults must be asked for explicitly.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string program = cli_program().string();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, which therefore must not change or go away before the
    // spawn; envp depends on env in the same way.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    auto env = environment(how);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn returns the error number itself and does not search PATH for the program.
    const int failed = ::posix_spawn(&native_->pid, program.c_str(), &actions, &attributes,
                                     argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_write);
    // Checked only after this process has closed the write ends, which it must do whether or not
    // the start worked.
    if (failed != 0) {
        start_error_ =
            "posix_spawn failed with error " + std::to_string(failed) + " for " + program;
        ::close(out_pipe[0]);
        ::close(err_read);
        return;
    }
    started_ = true;
    open_streams_ = 2;
    // A single thread serves both streams, so neither can fill up and block the child while the
    // other is being read.
    readers_.emplace_back([this, out_fd = out_pipe[0], err_fd = err_read] {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                // A finished stream has descriptor -1, which poll skips too. Any event leads to a
                // read, as a hang-up can arrive without POLLIN.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char chunk[65536];
                const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
                if (got > 0) {
                    append(i == 1, chunk, static_cast<std::size_t>(got));
                    continue;
                }
                // An interrupted read is no end; the next poll reports the descriptor again.
                if (got < 0 && errno == EINTR) continue;
                // The end, or EIO: the terminal's other side closed when the child ended.
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                closed(i == 1);
            }
        }
        // Finds something only when poll failed and the loop broke off. The streams are still
        // counted as closed, or waiting threads would not learn of it.
        for (const auto& f : fds)
            if (f.fd >= 0) {
                ::close(f.fd);
                closed(&f == &fds[1]);
            }
    });
}

bool CliProcess::request_stop(StopRequest how) {
    if (!started_) return false;
    return ::kill(native_->pid, how == StopRequest::interrupt ? SIGINT : SIGTERM) == 0;
}

// The text arrives as if typed. In a terminal's default mode the child gets it only after a "\n",
// and the echo shows up in err_.
bool CliProcess::type(std::string_view text) {
    if (!started_ || native_->keyboard < 0) return false;
    // A partial write counts as a failure.
    return ::write(native_->keyboard, text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
}

void CliProcess::kill() {
    // Once code_ is set the child has been reaped, and its id may already belong to another
    // process.
    if (started_ && !code_) ::kill(native_->pid, SIGKILL);
}

CliResult CliProcess::finish() {
    for (auto& reader : readers_)
        if (reader.joinable()) reader.join();
    if (started_ && !code_) {
        int status = 0;
        // A signal to this process can interrupt the wait, which is then simply repeated.
        while (::waitpid(native_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A death by signal is shifted by kKilledBySignal, so SIGKILL gives kKilledBySignal + 9.
        code_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                : WIFSIGNALED(status) ? kKilledBySignal + WTERMSIG(status)
                                      : -1;
    }
    std::lock_guard lock(mutex_);
    return CliResult{code_.value_or(-1), out_, err_};
}

#endif

// A child still running is killed first, or finish() would wait for it to end by itself. The
// readers must be joined because destroying a joinable std::thread terminates the program.
CliProcess::~CliProcess() {
    if (started_ && !code_) kill();
    finish();
}

void CliProcess::append(bool to_err, const char* data, std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        (to_err ? err_ : out_).append(data, n);
    }
    // Notified after the lock is released, so that a woken thread can take the mutex at once.
    changed_.notify_all();
}

// Which stream ended does not matter, only how many are left.
void CliProcess::closed(bool) {
    {
        std::lock_guard lock(mutex_);
        --open_streams_;
    }
    changed_.notify_all();
}

// Searches everything received so far, so text that came before the call counts. It also returns
// early when both streams have closed, as nothing more can arrive.
bool CliProcess::wait_for_err(std::string_view text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit,
                      [&] { return err_.find(text) != std::string::npos || open_streams_ <= 0; });
    // Looked up again, because the wait may have ended through the closed streams instead of the
    // text.
    return err_.find(text) != std::string::npos;
}

std::string CliProcess::err() const {
    // Returns a copy made under the lock, as a reader may be appending at this moment.
    std::lock_guard lock(mutex_);
    return err_;
}

// True once both outputs have closed, which can be slightly before the process is gone; the exit
// code comes from finish().
bool CliProcess::wait_for_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_streams_ <= 0; });
}

bool CliProcess::outputs_open() const {
    std::lock_guard lock(mutex_);
    return open_streams_ > 0;
}

CliResult run_cli(const std::vector<std::string>& args, const Launch& how) {
    CliProcess process(args, how);
    // A failed start looks like a run with code -1 whose error text is the reason. Otherwise the
    // call blocks until the program ends, with no time limit.
    if (!process.started()) return CliResult{-1, {}, process.start_error()};
    return process.finish();
}

}  // namespace talmira::testing
