/*
 * Finds the sign-in argument by exact match, wherever it stands among the arguments, and builds
 * the command that passes it.
 */
#include "app/launch_options.h"

#include <algorithm>
#include <vector>

namespace talmira::app {

LaunchOptions read_launch_options(std::span<const std::string_view> args) {
    return LaunchOptions{.at_sign_in = std::ranges::find(args, kAutostartArgument) != args.end()};
}

LaunchOptions read_launch_options(int argc, char** argv) {
    std::vector<std::string_view> args;
    // Starts at 1 to skip the program's own name; with argc 0 nothing is read.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    return read_launch_options(args);
}

std::string run_key_command(std::string_view program) {
    return "\"" + std::string(program) + "\" " + std::string(kAutostartArgument);
}

}  // namespace talmira::app
