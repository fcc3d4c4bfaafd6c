#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "base/utf8.h"
#include "cli/console.h"
#include "cli/exit_codes.h"

namespace talmira::cli {
namespace {

std::atomic<int> stop_requests{0};

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    const bool first = stop_requests.fetch_add(1) == 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (!first) ::ExitProcess(kExitInterrupted);
            return TRUE;
        default:
            // The console is closing or the user signs out: the process ends when this
            // returns, so the check gets a few seconds to stop first.
            ::Sleep(4000);
            return TRUE;
    }
}

UINT console_output_page = 0;

}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    if (!wide) return out;
    for (int i = 1; i < count; ++i) {
        const wchar_t* arg = wide.get()[i];
        out.push_back(utf16_to_utf8_lossy(
            std::u16string_view(reinterpret_cast<const char16_t*>(arg), ::wcslen(arg))));
    }
    return out;
}

void prepare_console() {
    console_output_page = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    std::atexit([] {
        if (console_output_page != 0) ::SetConsoleOutputCP(console_output_page);
    });
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdin_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::string> read_terminal_line() {
    // Read as UTF-16, whatever the console's input code page.
    std::u16string line;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!::ReadConsoleW(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) || got == 0)
            return line.empty() ? std::nullopt : std::optional(utf16_to_utf8_lossy(line));
        if (c == L'\n') break;
        if (c != L'\r') line += static_cast<char16_t>(c);
    }
    return utf16_to_utf8_lossy(line);
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void catch_stop_requests() {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() {
    return stop_requests.load() > 0;
}

int run_apart(const std::function<int()>& body) {
    return body();
}

}  // namespace talmira::cli
