// Times restoring N quarantined items in one restore_recovery_items call
// (the whole command: argument decoding, lookups, the restore journal, the
// moves, the folder syncs, the records and the reply) against renaming as
// many files back alone with one fsync per folder touched, on the same file
// system, in interleaved rounds. The items come from executions of
// --per-folder files each (one original folder and one run folder per
// execution), as a user restoring a few whole runs would have them. Prints
// medians and the ratio; the process start is in neither figure.
//
//   restore_bench [--items N] [--per-folder K] [--rounds R] [--dir DIR]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

std::vector<fs::path> make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(folder / std::string("installer-").append(std::to_string(i)).append(".zip"));
    std::ofstream(files.back()) << "bench" << i;
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int items = 1000, per_folder = 250, rounds = 7;
  fs::path dir = fs::temp_directory_path() / ("orvane-restore-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") items = std::atoi(argv[i + 1]);
    else if (flag == "--per-folder") per_folder = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir") dir = argv[i + 1];
  }
  const fs::path home = dir / "home";
  auto state = start_in(dir);

  std::vector<double> renames, restores;
  for (int r = 0; r < rounds; ++r) {
    // The renames alone: files in folders of --per-folder, each moved to a
    // folder of its own on the same file system, every folder synced once.
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (int start = 0; start < items; start += per_folder) {
      // Built by appending: GCC 12 warns wrongly about chained + in Release.
      std::string group = "r";
      group.append(std::to_string(r)).append("-").append(std::to_string(start / per_folder));
      const fs::path to = home / "Downloads" / ("plain-" + group);
      fs::create_directories(to);
      for (const auto& f : make_files(dir / "data" / "quarantine" / ("plain-" + group),
                                      std::min(per_folder, items - start)))
        moves.emplace_back(f, to / f.filename());
    }
    ::sync();
    auto t = Clock::now();
    std::set<fs::path> folders;
    for (const auto& [from, to] : moves) {
      if (::rename(from.c_str(), to.c_str()) != 0) std::perror("rename");
      folders.insert(from.parent_path());
      folders.insert(to.parent_path());
    }
    for (const auto& folder : folders) sync_folder(folder);
    renames.push_back(seconds_since(t));

    // The same number of items quarantined by real executions, then restored.
    for (int start = 0; start < items; start += per_folder) {
      const auto files = make_files(home / "Downloads" / std::string("run-r").append(std::to_string(r)).append("-").append(std::to_string(start)),
                                    std::min(per_folder, items - start));
      Plan plan;
      plan.id = new_uuid();
      for (const auto& f : files) {
        PlanItem item;
        item.id = new_uuid();
        item.name = f.filename().string();
        item.path = f.string();
        item.expectedBytes = 7;
        plan.items.push_back(item);
      }
      InvokeReply executed = handle_command(*state, "execute_plan", Json{{"plan", to_json(plan)}}.dump());
      if (executed.kind != InvokeReply::Kind::ok) {
        std::fprintf(stderr, "execute_plan failed: %s\n", executed.text.c_str());
        return 1;
      }
    }
    Json ids = Json::array();
    InvokeReply listed = handle_command(*state, "recovery_page", Json{{"sort", "newest"}, {"limit", 1000}}.dump());
    // Every item still in quarantine, whatever the page size.
    for (;;) {
      if (listed.kind != InvokeReply::Kind::ok) {
        std::fprintf(stderr, "recovery_page failed: %s\n", listed.text.c_str());
        return 1;
      }
      const Json page = Json::parse(listed.text);
      for (const auto& item : page["items"])
        if (item.value("restoredAt", Json()).is_null() && static_cast<int>(ids.size()) < items) ids.push_back(item["id"]);
      if (page["next"].is_null() || static_cast<int>(ids.size()) >= items) break;
      listed = handle_command(*state, "recovery_page",
                              Json{{"sort", "newest"}, {"limit", 1000}, {"after", page["next"]}}.dump());
    }
    const std::string args = Json{{"ids", ids}}.dump();
    ::sync();
    t = Clock::now();
    InvokeReply reply = handle_command(*state, "restore_recovery_items", args);
    restores.push_back(seconds_since(t));
    if (reply.kind != InvokeReply::Kind::ok) {
      std::fprintf(stderr, "restore_recovery_items failed: %s\n", reply.text.c_str());
      return 1;
    }
    // Timing a call that refused its items would measure nothing.
    const auto restored = Json::parse(reply.text)["restoredCount"].get<int>();
    if (restored != items) {
      std::fprintf(stderr, "restore_recovery_items restored %d of %d items: %.300s\n", restored, items, reply.text.c_str());
      return 1;
    }
  }
  const double plain = median(renames), full = median(restores);
  std::printf("items %d in folders of %d, rounds %d\n", items, per_folder, rounds);
  std::printf("renames alone (+ a sync per folder): %.2f ms\n", plain * 1000);
  std::printf("restore_recovery_items (one call):   %.2f ms\n", full * 1000);
  std::printf("ratio:                               %.2fx\n", full / plain);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
