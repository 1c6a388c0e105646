// Times one execution of a plan of N small files (the whole execute_plan
// command: journal, moves, records) against the same N renames alone, on the
// same file system, in interleaved rounds. Prints medians, the ratio and the
// process's peak memory.
//
//   execute_bench [--items N[,N...]] [--rounds R] [--dir DIR]
//
// Several sizes each run in a fresh process of their own, so each peak
// memory figure is that size's alone.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/execution.h"
#include "bench/bench_support.h"
#include "desktop/app.h"
#include "desktop/commands.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::bench;

namespace {

// Plain strings: the bench's own lists stay small beside what it measures.
std::vector<std::string> make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string path = folder.string();
    path += "/f";
    path += std::to_string(i);
    path += ".zip";
    files.push_back(std::move(path));
    std::ofstream(files.back()) << i;
  }
  return files;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in KiB; 0 when unknown.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// The execute_plan arguments for these files, made item by item as the page
// sends them, without a tree of the whole plan.
std::string plan_args(const std::vector<std::string>& files) {
  Plan plan;
  plan.id = new_uuid();
  const std::string whole = Json{{"plan", to_json(plan)}}.dump();
  static constexpr std::string_view kItems = "\"items\":[";
  const std::size_t at = whole.find(kItems) + kItems.size();
  std::string args = whole.substr(0, at);
  for (std::size_t i = 0; i < files.size(); ++i) {
    PlanItem item;
    item.id = new_uuid();
    item.name = files[i].substr(files[i].rfind('/') + 1);
    item.path = files[i];
    item.expectedBytes = 4;
    if (i > 0) args += ',';
    args += to_json(item).dump();
  }
  args.append(whole, at);
  args.shrink_to_fit();  // as a caller holding the text would have it
  return args;
}

// Runs this program once per size, one after another.
int run_each(const char* self, const std::vector<std::string>& sizes, const std::vector<std::string>& rest) {
  int status_all = 0;
  for (const auto& size : sizes) {
    std::vector<std::string> words{self, "--items", size};
    words.insert(words.end(), rest.begin(), rest.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(self, argv.data());
      std::perror("execv");
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      status_all = 1;
  }
  return status_all;
}

}  // namespace

int main(int argc, char** argv) {
  std::string items_arg = "5000";
  int rounds = 5;
  fs::path dir;
  std::vector<std::string> rest;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") {
      items_arg = argv[i + 1];
      continue;
    }
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
    rest.push_back(flag);
    rest.push_back(argv[i + 1]);
  }
  if (items_arg.find(',') != std::string::npos) {
    std::vector<std::string> sizes;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = items_arg.find(',', start);
      sizes.push_back(items_arg.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return run_each(argv[0], sizes, rest);
  }
  const int items = std::atoi(items_arg.c_str());
  if (dir.empty()) dir = fs::temp_directory_path() / ("orvane-execute-bench-" + std::to_string(::getpid()));
  else dir /= "orvane-execute-bench-" + std::to_string(::getpid());
  const fs::path home = dir / "home";
  auto state = start_in(dir);

  std::vector<double> renames, executions;
  long before_kib = 0;
  std::size_t reply_bytes = 0, args_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // The renames alone: the same files into one folder of the same file system.
    auto files = make_files(home / "Downloads" / ("rename-" + std::to_string(r)), items);
    const fs::path target = dir / "data" / "quarantine" / ("plain-" + std::to_string(r));
    fs::create_directories(target);
    ::sync();
    auto t = Clock::now();
    std::string to = target.string() + "/";
    const std::size_t base = to.size();
    for (const auto& f : files) {
      to.resize(base);
      to.append(f, f.rfind('/') + 1);
      if (::rename(f.c_str(), to.c_str()) != 0) std::perror("rename");
    }
    sync_folder(target);
    renames.push_back(seconds_since(t));

    files = make_files(home / "Downloads" / ("execute-" + std::to_string(r)), items);
    const std::string args = plan_args(files);
    args_bytes = args.size();
    files = {};
    files.shrink_to_fit();
    // What the process holds before the call (freed memory handed back).
    ::malloc_trim(0);
    if (r == 0) before_kib = status_kib("VmRSS");
    ::sync();
    t = Clock::now();
    InvokeReply reply = handle_command(*state, "execute_plan", args);
    executions.push_back(seconds_since(t));
    if (reply.kind != InvokeReply::Kind::ok) {
      std::fprintf(stderr, "execute_plan failed: %s\n", reply.text.c_str());
      return 1;
    }
    reply_bytes = reply.text.size();
    // Timing an execution that skipped its items would measure nothing.
    const auto moved = Json::parse(reply.text)["run"]["itemCount"].get<int>();
    if (moved != items) {
      std::fprintf(stderr, "execute_plan moved %d of %d items\n", moved, items);
      return 1;
    }
  }
  const double plain = median(renames), full = median(executions);
  std::printf("items %d, rounds %d\n", items, rounds);
  std::printf("  renames alone (+1 fsync):  %.3f s\n", plain);
  std::printf("  execute_plan (recorded):   %.3f s\n", full);
  std::printf("  ratio:                     %.2fx\n", full / plain);
  std::printf("  arguments %.1f KiB, reply %.1f KiB\n", static_cast<double>(args_bytes) / 1024.0,
              static_cast<double>(reply_bytes) / 1024.0);
  std::printf("  memory: %.1f MiB before the call, peak %.1f MiB (whole process)\n",
              static_cast<double>(before_kib) / 1024.0, static_cast<double>(status_kib("VmHWM")) / 1024.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
