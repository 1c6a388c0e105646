// The command line. Every subcommand goes through the same command handler
// as the page, so the command line can do exactly what the window can.
#pragma once

#include <string>

namespace orvane {

// Runs `orvane SUBCOMMAND ...` (argv[1] is the subcommand). Returns the exit
// status: 0 success, 1 a command failed, 2 usage error, 101 start-up failed.
int run_cli(int argc, char** argv);

// The text of `orvane --help`.
std::string usage_text();

}  // namespace orvane
