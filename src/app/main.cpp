/*
 * Passes the command line to `run`, whose result becomes the exit code.
 */
#include "app/application.h"

int main(int argc, char** argv) {
    return talmira::app::run(argc, argv);
}
