#pragma once
// The command-line program: reads its arguments, does the command on the app's database (or
// the one --db names) and answers the exit status (see exit_codes.h). Results go to standard
// output, everything else to standard error.
#include <string>
#include <vector>

namespace talmira::cli {

int run_cli(const std::vector<std::string>& args);

}  // namespace talmira::cli
