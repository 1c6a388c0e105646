// `scan_reference_bench [--demo] [--max-depth N] ROOT...`: the reference
// scanner's report as one line of JSON.
#include <cstring>
#include <iostream>
#include <string>

#include "tests/scan_reference.h"

int main(int argc, char** argv) {
  orvane::ScanConfig config;
  config.language = "en";
  // Roots start as an empty list rather than unset, so each argument that is not a flag is added
  // to it.
  config.roots.emplace();
  bool depth_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      config.demo = true;
    } else if (std::strcmp(argv[i], "--max-depth") == 0 && i + 1 < argc) {
      config.max_depth = static_cast<unsigned>(std::stoul(argv[++i]));
      depth_given = true;
    } else {
      config.roots->emplace_back(argv[i]);
    }
  }
  // Applied after parsing, so --demo sets the default depth wherever it appears: 10 with it, 8
  // without.
  if (!depth_given) config.max_depth = config.demo ? 10 : 8;
  std::cout << orvane::to_json(orvane::testing::reference_scan(config)).dump() << "\n";
  return 0;
}
