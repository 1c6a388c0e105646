// The command line: `orvane` with a subcommand works without a window.
#pragma once

namespace orvane {

int run_cli(int argc, char** argv);

}  // namespace orvane
