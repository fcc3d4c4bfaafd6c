#include "app/desktop_entry.h"

#include "app/app_config.h"
#include "app/launch_options.h"

namespace talmira::app {

std::string desktop_exec_value(std::string_view program) {
    // Inside a quoted argument, ", `, $ and \ take a backslash; the key-file reading then
    // turns "\\" into "\", so every backslash is written twice once more.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        if (c == '\n') {
            value += "\\n";
            continue;
        }
        value += c;
    }
    return value;
}

std::string autostart_desktop_entry(std::string_view program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           std::string(kProductName) +
           "\n"
           "Exec=" +
           desktop_exec_value(program) + " " + std::string(kAutostartArgument) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace talmira::app
