// `orvane scan`: a read-only scan from the command line. Runs the scanner and
// the planner and prints the result; writes nothing (except creating the demo
// workspace when --demo needs it) and never uses the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/models.h"

namespace orvane {

// "1.5 MiB": sizes for people, in binary units.
std::string human_size(std::uint64_t bytes);

// The readable table of a scan answer ({"report": ..., "plan": ...}).
void print_scan_response(const Json& response, std::ostream& out);

// The user's own folders (scanned when no ROOT is given) and exclusions.
struct UserFolders {
  std::vector<std::filesystem::path> extra_roots;
  std::vector<std::filesystem::path> excluded;
};

// argv[0] is the word "scan". Exit status 0, or 2 with a usage message on
// standard error for an unknown option or a bad value.
int run_scan_cli(int argc, char** argv, const UserFolders& folders = {});

}  // namespace orvane
