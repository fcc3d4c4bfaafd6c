// talmira-cli: the app's checks without its window, for terminals, scripts and timers.
#include "cli/cli.h"
#include "cli/console.h"

int main(int argc, char** argv) {
    talmira::cli::prepare_console();
    return talmira::cli::run_cli(talmira::cli::utf8_arguments(argc, argv));
}
