/*
 * Passes the command line on to run_window and makes its result the exit code.
 */
#include "app/window_process.h"

int main(int argc, char** argv) {
    return talmira::app::run_window(argc, argv);
}
