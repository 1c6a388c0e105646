// `scan_bench_driver scan [options] ROOT...` behaves as `orvane scan ...`;
// `scan_bench_driver threads` prints the scanner's default listing threads.
#include <cstring>
#include <iostream>

#include "core/listing_pool.h"
#include "core/scanner.h"
#include "desktop/scan_cli.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "threads") == 0) {
    const orvane::ScanThreads t = orvane::scan_threads(0);
    std::cout << t.start;
    if (t.most != t.start) std::cout << " (up to " << t.most << " while listings wait on the disk)";
    std::cout << "\n";
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "scan") != 0) {
    std::cerr << "usage: scan_bench_driver scan [options] ROOT...\n";
    return 2;
  }
  return orvane::run_scan_cli(argc - 1, argv + 1);
}
