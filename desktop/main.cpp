// Process entry: the command line, or the window when no subcommand is given.
#include "desktop/cli.h"

int main(int argc, char** argv) { return orvane::run_cli(argc, argv); }
