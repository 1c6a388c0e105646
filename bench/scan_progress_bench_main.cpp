// What publishing and reading scan progress costs the walk. Interleaved
// rounds over one tree on a warm cache, medians of:
//   none     no progress record (as `orvane scan --json` piped);
//   publish  a progress record nobody reads;
//   poll     a reader ten times a second (the page polls at most five);
//   spin     a reader in a tight loop on the other core (worst case).
//
//   scan_progress_bench --tree DIR [--rounds N]
//   scan_progress_bench --make DIR --folders N --files M   (then benchmarks it)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/scan_progress.h"
#include "core/scanner.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Mode { none, publish, poll, spin };
const char* const kNames[] = {"none", "publish", "poll", "spin"};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall time of one scan; `cpu` gets the scanning thread's own CPU time, which
// other load on the machine does not inflate.
double run_once(const fs::path& tree, Mode mode, std::uint64_t& entries, std::uint64_t& reads, double& cpu) {
  ScanConfig config;
  config.language = "en";
  config.roots = std::vector<fs::path>{tree};
  config.max_depth = 64;
  ScanProgress progress;
  if (mode != Mode::none) config.progress = &progress;
  std::atomic<bool> done{false};
  reads = 0;
  std::thread reader;
  if (mode == Mode::poll || mode == Mode::spin) {
    reader = std::thread([&] {
      while (!done.load(std::memory_order_relaxed)) {
        ScanProgressSnapshot s = read_progress(progress);
        ++reads;
        if (s.entries == UINT64_MAX) std::puts("");  // keep the read
        if (mode == Mode::poll) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_seconds();
  auto report = scan(config);
  cpu = thread_cpu_seconds() - cpu_start;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  if (reader.joinable()) reader.join();
  if (!report) {
    std::fprintf(stderr, "scan failed: %s\n", report.error().c_str());
    std::exit(1);
  }
  entries = read_progress(progress).entries;
  return seconds;
}

void make_tree(const fs::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    fs::path dir = root / ("d" + std::to_string(d / 100)) / ("e" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < files; ++f) {
      int fd = ::open((dir / ("f" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path tree;
  int rounds = 7, folders = 3000, files = 100;
  bool make = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--tree") tree = argv[i + 1];
    else if (arg == "--make") tree = argv[i + 1], make = true;
    else if (arg == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (arg == "--folders") folders = std::atoi(argv[i + 1]);
    else if (arg == "--files") files = std::atoi(argv[i + 1]);
  }
  if (tree.empty()) {
    std::fprintf(stderr, "usage: scan_progress_bench --tree DIR [--rounds N] | --make DIR [--folders N --files M]\n");
    return 2;
  }
  if (make) make_tree(tree, folders, files);
  std::uint64_t entries = 0, reads = 0;
  double cpu = 0;
  run_once(tree, Mode::none, entries, reads, cpu);  // warm the cache
  std::vector<double> times[4], cpus[4];
  std::uint64_t reads_total[4] = {};
  for (int r = 0; r < rounds; ++r)
    for (int m = 0; m < 4; ++m) {
      times[m].push_back(run_once(tree, static_cast<Mode>(m), entries, reads, cpu));
      cpus[m].push_back(cpu);
      reads_total[m] += reads;
    }
  const double base = median(times[0]);
  const double cpu_base = median(cpus[0]);
  std::printf("tree %s: %llu entries, %d interleaved rounds\n", tree.c_str(),
              static_cast<unsigned long long>(entries), rounds);
  for (int m = 0; m < 4; ++m) {
    const double med = median(times[m]);
    const double cpu_med = median(cpus[m]);
    std::printf("  %-8s wall %.3f s (%.3fx none)  scanning thread CPU %.3f s (%.3fx none)  reads per scan %llu\n",
                kNames[m], med, med / base, cpu_med, cpu_med / cpu_base,
                static_cast<unsigned long long>(reads_total[m] / rounds));
  }
  return 0;
}
