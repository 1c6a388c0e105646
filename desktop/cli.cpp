#include "desktop/cli.h"

#include <cstdio>
#include <cstring>

namespace orvane {

int run_cli(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("Orvane 1.0.1");
    return 0;
  }
  std::puts("Orvane 1.0.1");
  return 0;
}

}  // namespace orvane
