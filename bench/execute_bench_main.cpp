// Times one execution of a plan of N small files (the whole execute_plan
// command: journal, moves, records) against the same N renames alone, on the
// same file system, in interleaved rounds. Prints medians and the ratio.
//
//   execute_bench [--items N] [--rounds R] [--dir DIR]
#include <fcntl.h>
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
#include "desktop/app.h"
#include "desktop/commands.h"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<fs::path> make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(folder / ("f" + std::to_string(i) + ".zip"));
    std::ofstream(files.back()) << i;
  }
  return files;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int items = 5000, rounds = 5;
  fs::path dir = fs::temp_directory_path() / ("orvane-execute-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") items = std::atoi(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
  }
  const fs::path home = dir / "home";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (dir / "data").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  auto state = start_app(false);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }

  std::vector<double> renames, executions;
  for (int r = 0; r < rounds; ++r) {
    // The renames alone: the same files into one folder of the same file system.
    auto files = make_files(home / "Downloads" / ("rename-" + std::to_string(r)), items);
    const fs::path target = dir / "data" / "quarantine" / ("plain-" + std::to_string(r));
    fs::create_directories(target);
    ::sync();
    auto t = Clock::now();
    for (const auto& f : files) {
      if (::rename(f.c_str(), (target / f.filename()).c_str()) != 0) std::perror("rename");
    }
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);
    ::close(fd);
    renames.push_back(seconds_since(t));

    files = make_files(home / "Downloads" / ("execute-" + std::to_string(r)), items);
    Plan plan;
    plan.id = new_uuid();
    for (const auto& f : files) {
      PlanItem item;
      item.id = new_uuid();
      item.name = f.filename().string();
      item.path = f.string();
      item.expectedBytes = 4;
      plan.items.push_back(item);
    }
    const std::string args = Json{{"plan", to_json(plan)}}.dump();
    ::sync();
    t = Clock::now();
    InvokeReply reply = handle_command(**state, "execute_plan", args);
    executions.push_back(seconds_since(t));
    if (reply.kind != InvokeReply::Kind::ok) {
      std::fprintf(stderr, "execute_plan failed: %s\n", reply.text.c_str());
      return 1;
    }
    // Timing an execution that skipped its items would measure nothing.
    const auto moved = Json::parse(reply.text)["run"]["itemCount"].get<int>();
    if (moved != items) {
      std::fprintf(stderr, "execute_plan moved %d of %d items\n", moved, items);
      return 1;
    }
  }
  const double plain = median(renames), full = median(executions);
  std::printf("items %d, rounds %d\n", items, rounds);
  std::printf("renames alone (+1 fsync):  %.3f s\n", plain);
  std::printf("execute_plan (recorded):   %.3f s\n", full);
  std::printf("ratio:                     %.2fx\n", full / plain);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
