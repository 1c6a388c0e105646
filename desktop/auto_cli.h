// `orvane auto ...`: one pass of the automatic care, and its daily timer.
#pragma once

namespace orvane {

// argv[1] is "auto". Exit status as run_cli's.
int run_auto_cli(int argc, char** argv);

}  // namespace orvane
